// How an engine tells its caller how far it has come, without knowing who listens: the
// caller may draw a progress bar, let the window breathe, or ignore it all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tamberlo {

class Progress {
 public:
  virtual ~Progress() = default;
  // The amount of work ahead and the text that describes it.
  virtual void begin(std::uint64_t /*total*/, std::string_view /*status*/) {}
  // `done` units finished; an empty status keeps the current text.
  virtual void step(std::uint64_t /*done*/, std::string_view /*status*/ = {}) {}
  // A point where the caller may handle pending user events.
  virtual void process_events() {}
  // How much of the current unit is done, from 0 to 1, while one unit takes long.
  virtual void step_part(double /*fraction*/) {}
  // A point of a long run where the caller may keep its window alive: `done` units of the
  // work begun are finished and `bytes` dealt with (0 where the run counts none). Cheap to
  // call at every item: the caller redraws and handles pending events only as often as its
  // own clock says. Called between two items it is a safe point, and an engine that can stop
  // looks at cancelled() right after it; called inside one item (a large file overwritten)
  // it only keeps the window alive, and the item goes on to its end.
  virtual void pace(std::uint64_t /*done*/, std::uint64_t /*bytes*/ = 0) {}
  // Whether the caller asked the work to stop. An engine that can stop looks at it after
  // each chance it gives to handle events, and stops there.
  virtual bool cancelled() { return false; }
  // One thing the work could not do, the path it concerned and the system's reason, as it
  // happens: a caller with no room for a list of them may keep to the engine's count.
  virtual void failed(const std::filesystem::path& /*path*/, std::string_view /*reason*/) {}
};

// Listens to nothing.
inline Progress& no_progress() {
  static Progress silent;
  return silent;
}

}  // namespace tamberlo
