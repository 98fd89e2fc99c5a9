// How long the window takes to answer while an operation works, asked as a window manager
// asks before it marks a window "Not Responding": a second client of the display sends the
// main window a WM_PROTOCOLS message at a steady rate and times the answer. The same client
// presses Escape in the newest dialog (or closes it, as its title bar's close button does)
// when the test says so, and notes when it did. X11 only.
#pragma once

#if defined(__linux__)
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tk/tk.h"

namespace test_support {

class AnswerProbe {
 public:
  using Clock = std::chrono::steady_clock;

  // The main window "." of `interp` is mapped for the probe's life and its answers set up.
  explicit AnswerProbe(tk::Interp& interp, std::chrono::milliseconds every = std::chrono::milliseconds(100))
      : interp_(interp), every_(every) {
    interp_.call({"wm", "deiconify", "."});
    interp_.call({"update"});
    window_ = std::stoul(interp_.call({"winfo", "id", "."}), nullptr, 0);
    const std::string ping = interp_.command("", [this](const tk::Args&) { ++answered_; });
    interp_.call({"wm", "protocol", ".", PING, ping});
    const std::string escape = interp_.command("", [this](const tk::Args&) { act(); });
    interp_.call({"wm", "protocol", ".", ESCAPE, escape});
  }
  ~AnswerProbe() {
    stop();
    interp_.call({"wm", "protocol", ".", PING, ""});
    interp_.call({"wm", "protocol", ".", ESCAPE, ""});
    interp_.call({"wm", "withdraw", "."});
  }
  AnswerProbe(const AnswerProbe&) = delete;
  AnswerProbe& operator=(const AnswerProbe&) = delete;

  // What the user does to the newest dialog when the test says so.
  enum class Act { escape, escape_twice, close };

  // Starts asking. `escape_when` is looked at before each question, on the probe's thread;
  // the first time it holds, `act` is done instead.
  void start(std::function<bool()> escape_when = {}, Act act = Act::escape) {
    escape_when_ = std::move(escape_when);
    act_ = act;
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }
  // Stops asking; the answer times in seconds, in order. A question still unanswered counts
  // with the time it has waited so far.
  std::vector<double> stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    return samples_;
  }

  // The questions answered so far (looked at while the probe runs).
  std::size_t answers() const { return answers_.load(); }

  // When Escape was asked for (zero if never), and the widget it was pressed in.
  Clock::time_point escape_sent() const { return escape_sent_; }
  std::string escape_target() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return escape_target_;
  }

 private:
  static constexpr const char* PING = "TAMBERLO_TEST_PING";
  static constexpr const char* ESCAPE = "TAMBERLO_TEST_ESCAPE";

  // On the window's thread: the key goes where a user's would, to the focus of the newest
  // dialog, which is given the keyboard as a user's click on it would. Twice: the second
  // press follows at once, as a user's impatient one does. Closing sends the dialog the
  // window manager's request, through the display as a close button's would come.
  void act() {
    std::string top;
    for (const auto& child : interp_.call_list({"winfo", "children", "."}))
      if (interp_.call({"winfo", "class", child}) == "Toplevel") top = child;
    std::string target;
    if (!top.empty()) target = act_ == Act::close ? top : interp_.call({"focus", "-lastfor", top});
    {
      std::lock_guard<std::mutex> lock(mutex_);
      escape_target_ = target;
    }
    if (target.empty()) return;
    if (act_ == Act::close) {
      ask_to_close(std::stoul(interp_.call({"winfo", "id", top}), nullptr, 0));
      return;
    }
    interp_.call({"focus", "-force", target});
    interp_.call({"event", "generate", target, "<Key-Escape>"});
    if (act_ == Act::escape_twice) interp_.call({"event", "generate", target, "<Key-Escape>"});
  }

  static void ask_to_close(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XCloseDisplay(display);
  }

  void send(Display* display, Atom protocols, Atom which) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(which);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window_, False, NoEventMask, &event);
    XFlush(display);
  }

  void run() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, PING, False);
    const Atom escape = XInternAtom(display, ESCAPE, False);
    bool escaped = false;
    auto next = Clock::now();
    while (running_) {
      if (!escaped && escape_when_ && escape_when_()) {
        escaped = true;
        escape_sent_ = Clock::now();
        send(display, protocols, escape);
      }
      const int before = answered_.load();
      const auto asked = Clock::now();
      send(display, protocols, ping);
      while (answered_.load() == before && running_)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      samples_.push_back(std::chrono::duration<double>(Clock::now() - asked).count());
      ++answers_;
      next += every_;
      std::this_thread::sleep_until(next);
    }
    XCloseDisplay(display);
  }

  tk::Interp& interp_;
  std::chrono::milliseconds every_;
  unsigned long window_ = 0;
  std::atomic<int> answered_{0};
  std::atomic<std::size_t> answers_{0};
  std::atomic<bool> running_{false};
  std::function<bool()> escape_when_;
  Act act_ = Act::escape;
  std::vector<double> samples_;
  std::atomic<Clock::time_point> escape_sent_{Clock::time_point{}};
  mutable std::mutex mutex_;
  std::string escape_target_;
  std::thread thread_;
};

}  // namespace test_support

// Xlib's macros would take over names that other code uses (None, Bool, Status...).
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Always
#undef Success
#endif
