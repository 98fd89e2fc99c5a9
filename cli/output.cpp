#include "cli/output.h"

#include <utility>

namespace tamberlo::cli {

Output::Output(platform::StdStream stream) : where_(stream), stream_(this) {
  setp(buffer_, buffer_ + sizeof buffer_);
}

Output::~Output() { drain(); }

bool Output::drain() {
  const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer_, buffer_ + sizeof buffer_);
  if (pending.empty()) return !error_;
  if (keeping_) {
    kept_.append(pending);
    return true;
  }
  // After a failure nothing more goes out: a later piece would stand without the one lost.
  if (error_) return false;
  error_ = platform::write_std(where_, pending);
  return !error_;
}

Output::int_type Output::overflow(int_type c) {
  if (!drain() && !keeping_) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int Output::sync() { return drain() || keeping_ ? 0 : -1; }

bool Output::flush() {
  stream_.flush();
  return !error_ && stream_.good();
}

void Output::keep() {
  drain();
  keeping_ = true;
}

std::string Output::take() {
  drain();
  return std::exchange(kept_, {});
}

}  // namespace tamberlo::cli
