// tamberlo-cli's standard output and error: every write checked, the first failure kept
// with the system's reason, so that a report lost on a full disk or a closed pipe is known.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace tamberlo::cli {

class Output : private std::streambuf {
 public:
  explicit Output(platform::StdStream stream);
  ~Output() override;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  std::ostream& stream() { return stream_; }
  // Writes what is buffered; false when that or any earlier write failed.
  bool flush();
  // The first failure's reason; empty while every write went.
  std::error_code error() const { return error_; }
  // From now on what is written is kept here instead, for the caller to take.
  void keep();
  std::string take();

 private:
  int_type overflow(int_type c) override;
  int sync() override;
  // Writes what is buffered, all of it when `whole`, else up to its last whole character.
  bool drain(bool whole);

  platform::StdStream where_;
  std::ostream stream_;
  char buffer_[16384];
  bool keeping_ = false;
  std::string kept_;
  std::error_code error_;
};

}  // namespace tamberlo::cli
