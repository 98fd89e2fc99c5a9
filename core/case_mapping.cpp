#include "core/case_mapping.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace tamberlo {
namespace {

using MapFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ICU counts in 32 bits: a longer text goes through in pieces, each cut after an ASCII byte,
// which always ends a character.
constexpr std::size_t kPiece = std::size_t{1} << 30;

std::string map_text(const UCaseMap* map, MapFunction function, std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::size_t take = std::min(text.size(), kPiece);
    if (take < text.size())
      while (take > 1 && static_cast<unsigned char>(text[take - 1]) >= 0x80) --take;
    const std::string_view piece = text.substr(0, take);
    text.remove_prefix(take);
    // The mapping may lengthen the text; one retry with the size ICU asks for.
    std::string mapped(piece.size() + 16, '\0');
    for (int attempt = 0;; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      const int32_t needed = function(map, mapped.data(), static_cast<int32_t>(mapped.size()),
                                      piece.data(), static_cast<int32_t>(piece.size()), &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && needed > 0) {
        mapped.assign(static_cast<std::size_t>(needed), '\0');
        continue;
      }
      if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
      mapped.resize(static_cast<std::size_t>(needed));
      break;
    }
    out += mapped;
  }
  return out;
}

}  // namespace

void CaseMapper::Close::operator()(UCaseMap* map) const noexcept {
  ucasemap_close(map);
}

CaseMapper::CaseMapper() {
  UErrorCode status = U_ZERO_ERROR;
  map_.reset(ucasemap_open("", 0, &status));
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
}

CaseMapper::~CaseMapper() = default;

std::string CaseMapper::lower(std::string_view text) const {
  // Most names are plain ASCII, whose case needs no tables.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return map_text(map_.get(), ucasemap_utf8ToLower, text);
}

std::string CaseMapper::upper(std::string_view text) const {
  return map_text(map_.get(), ucasemap_utf8ToUpper, text);
}

}  // namespace tamberlo
