// Writes minimal Windows shortcut files ([MS-SHLLINK]) for fixtures: a ShellLinkHeader, and
// when a target is given a LinkInfo structure with a VolumeID and a LocalBasePath.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/fixture.h"

namespace test_support {

namespace lnk_detail {

inline void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

inline void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

constexpr std::uint32_t kHasLinkInfo = 0x00000002;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x00000001;
constexpr std::uint32_t kDriveFixed = 3;

}  // namespace lnk_detail

// The bytes of a shortcut whose local target path is `target` (stored as the LocalBasePath,
// ANSI text), or of a shortcut without any file-system target when `target` is empty.
inline std::string lnk_bytes(const std::optional<std::string>& target) {
  using namespace lnk_detail;
  std::string out;
  put_u32(out, 0x4C);  // HeaderSize
  // LinkCLSID 00021401-0000-0000-C000-000000000046, fields little-endian.
  const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  out.append(reinterpret_cast<const char*>(clsid), sizeof clsid);
  put_u32(out, target ? kHasLinkInfo : 0);  // LinkFlags
  put_u32(out, 0x20);                       // FileAttributes: FILE_ATTRIBUTE_ARCHIVE
  for (int i = 0; i < 3; ++i) {             // CreationTime, AccessTime, WriteTime
    put_u32(out, 0);
    put_u32(out, 0);
  }
  put_u32(out, 0);  // FileSize
  put_u32(out, 0);  // IconIndex
  put_u32(out, 1);  // ShowCommand: SW_SHOWNORMAL
  put_u16(out, 0);  // HotKey
  put_u16(out, 0);  // Reserved1
  put_u32(out, 0);  // Reserved2
  put_u32(out, 0);  // Reserved3

  if (target) {
    std::string volume;  // VolumeID
    const std::string label(1, '\0');
    put_u32(volume, static_cast<std::uint32_t>(16 + label.size()));  // VolumeIDSize
    put_u32(volume, kDriveFixed);
    put_u32(volume, 0x12345678);  // DriveSerialNumber
    put_u32(volume, 0x10);        // VolumeLabelOffset
    volume += label;

    const std::uint32_t header_size = 0x1C;
    const std::string base_path = *target + '\0';
    const std::string suffix(1, '\0');  // CommonPathSuffix: empty
    const auto volume_offset = header_size;
    const auto base_offset = static_cast<std::uint32_t>(volume_offset + volume.size());
    const auto suffix_offset = static_cast<std::uint32_t>(base_offset + base_path.size());
    const auto total = static_cast<std::uint32_t>(suffix_offset + suffix.size());
    put_u32(out, total);  // LinkInfoSize
    put_u32(out, header_size);
    put_u32(out, kVolumeIdAndLocalBasePath);  // LinkInfoFlags
    put_u32(out, volume_offset);
    put_u32(out, base_offset);
    put_u32(out, 0);  // CommonNetworkRelativeLinkOffset
    put_u32(out, suffix_offset);
    out += volume;
    out += base_path;
    out += suffix;
  }
  put_u32(out, 0);  // TerminalBlock of the extra data
  return out;
}

inline void write_lnk(const std::filesystem::path& path, const std::optional<std::string>& target) {
  write_file(path, lnk_bytes(target));
}

}  // namespace test_support
