// The shredder's second reach of a chosen file, just before it writes, judged against the
// file the user was asked about. Both systems reach the file their own way; what counts as
// another file since is the same on both.
#pragma once

#include <system_error>

#include "platform/shred.h"

namespace platform {

enum class ReachedAgain {
  same,     // still the file the user was asked about
  changed,  // something else stands there now
  refused,  // the reach itself refuses it for another reason: its look says why
};

// `reach` is what the second reach found at the path and `found` the identity of the file it
// reached: a link on the way now, nothing at the name or on its way any more, or another
// file is a change.
inline ReachedAgain judge_reached_again(const ShredLook& reach, const FileIdentity& found,
                                        const FileIdentity& expected) {
  if (reach.refusal == ShredRefusal::link_on_the_way) return ReachedAgain::changed;
  if (reach.refusal != ShredRefusal::none) {
    const bool gone = reach.error == std::errc::no_such_file_or_directory ||
                      reach.error == std::errc::not_a_directory;
    return gone ? ReachedAgain::changed : ReachedAgain::refused;
  }
  return found == expected ? ReachedAgain::same : ReachedAgain::changed;
}

// The answer for a file that changed while the user was asked: named by what was expected.
inline ShredLook changed_since_asked(const FileIdentity& expected) {
  ShredLook look;
  look.refusal = ShredRefusal::changed;
  look.identity = expected;
  return look;
}

}  // namespace platform
