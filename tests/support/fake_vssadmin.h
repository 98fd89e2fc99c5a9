// A stand-in for vssadmin put first on the search path: a shell script here, the program
// built from tests/windows/helpers/fake_vssadmin.cpp on Windows. Both read their behaviour
// from files beside them: "list shadows" prints listing.txt and exits with the code in
// list-exit (0 when there is none), or hangs while hang-list exists, or writes one line
// without end while chatter-list exists; "delete shadows /shadow={id} /quiet" exits with the
// code in exit-<id> (0 when there is none; "hang" makes it hang). Every call is appended to
// calls.txt as one line, each argument in angle brackets.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fixture.h"

namespace test_support {

class FakeVssadmin {
 public:
  // Installs the stand-in in `bin` and puts `bin` first on the search path for `env`'s scope.
  FakeVssadmin(const fs::path& bin, ScopedEnv& env) : bin_(bin) {
    fs::create_directories(bin_);
#ifdef _WIN32
    fs::copy_file(platform::executable_path().parent_path() / "fake-bin" / "vssadmin.exe",
                  bin_ / "vssadmin.exe");
    const char separator = ';';
#else
    write_file(bin_ / "vssadmin", SCRIPT);
    fs::permissions(bin_ / "vssadmin", fs::perms::owner_all);
    const char separator = ':';
#endif
    env.set("PATH", platform::path_to_utf8(bin_) + separator + platform::env("PATH"));
    listing("");
  }

  void listing(const std::string& text) {
    write_file(bin_ / "listing.txt", text);
  }
  void listing_exit_code(int code) {
    write_file(bin_ / "list-exit", std::to_string(code));
  }
  void exit_code(const std::string& id, const std::string& code) {
    write_file(bin_ / ("exit-" + id), code);
  }
  // The listing never ends: the tool writes its first line again and again.
  void chatter_listing(bool on) {
    if (on)
      write_file(bin_ / "chatter-list", "");
    else
      fs::remove(bin_ / "chatter-list");
  }
  void hang_listing(bool on) {
    if (on)
      write_file(bin_ / "hang-list", "");
    else
      fs::remove(bin_ / "hang-list");
  }
  std::vector<std::string> calls() const {
    std::ifstream in(bin_ / "calls.txt", std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  void clear_calls() {
    fs::remove(bin_ / "calls.txt");
  }
  // The arguments of a deletion as the stand-in records them.
  static std::string deletion(const std::string& id) {
    return "<delete><shadows></shadow={" + id + "}></quiet>";
  }
  static constexpr const char* LISTING_CALL = "<list><shadows>";

 private:
#ifndef _WIN32
  static constexpr const char* SCRIPT = R"sh(#!/bin/sh
here=$(dirname "$0")
line=
for a in "$@"; do line="$line<$a>"; done
printf '%s\n' "$line" >> "$here/calls.txt"
case $1 in
  list)
    [ -e "$here/hang-list" ] && exec sleep 60
    [ -e "$here/chatter-list" ] && exec yes 'Shadow Copy ID: {deadbeef}'
    cat "$here/listing.txt"
    exit "$(cat "$here/list-exit" 2>/dev/null || echo 0)" ;;
  delete)
    id=${3#/shadow=\{}
    id=${id%\}}
    code=0
    [ -f "$here/exit-$id" ] && code=$(cat "$here/exit-$id")
    [ "$code" = hang ] && exec sleep 60
    exit "$code" ;;
esac
exit 100
)sh";
#endif
  fs::path bin_;
};

}  // namespace test_support
