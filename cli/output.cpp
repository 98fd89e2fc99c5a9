#include "cli/output.h"

#include <utility>

namespace tamberlo::cli {

Output::Output(platform::StdStream stream) : where_(stream), stream_(this) {
  setp(buffer_, buffer_ + sizeof buffer_);
}

Output::~Output() { drain(true); }

namespace {

// Where the UTF-8 character that `text` ends in the middle of starts; text.size() when it
// ends on a character's end.
std::size_t whole_characters(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? text.size() - back : text.size();
  }
  return text.size();
}

}  // namespace

bool Output::drain(bool whole) {
  std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  // A console is written character by character: a character cut in two by the buffer's
  // end waits for its other half.
  const std::size_t cut = whole ? pending.size() : whole_characters(pending);
  const std::string carried(pending.substr(cut));
  pending = pending.substr(0, cut);
  std::string out(pending);
  setp(buffer_, buffer_ + sizeof buffer_);
  for (const char c : carried) {
    *pptr() = c;
    pbump(1);
  }
  pending = out;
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
  if (!drain(false) && !keeping_) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int Output::sync() { return drain(true) || keeping_ ? 0 : -1; }

bool Output::flush() {
  stream_.flush();
  return !error_ && stream_.good();
}

void Output::keep() {
  drain(true);
  keeping_ = true;
}

std::string Output::take() {
  drain(true);
  return std::exchange(kept_, {});
}

}  // namespace tamberlo::cli
