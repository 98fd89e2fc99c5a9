// The toolkit binding: one path into Tcl. Every call passes an argument vector of Tcl_Objs,
// so data (paths, names, log lines) never becomes code.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct Tcl_Interp;
struct Tcl_Obj;

namespace tk {

class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The toolkit could not start: Tcl's message, and its trace of the scripts it was running.
class StartError : public TclError {
 public:
  StartError(const std::string& message, std::string trace)
      : TclError(message), trace_(std::move(trace)) {}
  const std::string& trace() const { return trace_; }

 private:
  std::string trace_;
};

// A counted reference to a Tcl_Obj.
class Obj {
 public:
  Obj() = default;
  explicit Obj(Tcl_Obj* obj);     // takes a new reference
  Obj(std::string_view text);     // NOLINT(google-explicit-constructor): text is the usual argument
  Obj(const char* text);          // NOLINT(google-explicit-constructor)
  Obj(const std::string& text);   // NOLINT(google-explicit-constructor)
  Obj(int value);                 // NOLINT(google-explicit-constructor)
  Obj(long value);                // NOLINT(google-explicit-constructor)
  Obj(long long value);           // NOLINT(google-explicit-constructor)
  Obj(unsigned long value);       // NOLINT(google-explicit-constructor)
  Obj(unsigned long long value);  // NOLINT(google-explicit-constructor)
  Obj(double value);              // NOLINT(google-explicit-constructor)
  Obj(const Obj& other);
  Obj(Obj&& other) noexcept;
  Obj& operator=(Obj other) noexcept;
  ~Obj();
  static Obj list(const std::vector<Obj>& items);

  Tcl_Obj* get() const { return obj_; }
  std::string str() const;

 private:
  Tcl_Obj* obj_ = nullptr;
};

// Arguments a callback receives after its command name.
using Args = std::vector<std::string>;
using Callback = std::function<void(const Args&)>;

class Interp {
 public:
  // Creates the interpreter with Tk loaded and `send` removed; the main window is ".".
  Interp();
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  Tcl_Interp* raw() const { return interp_; }

  // Runs one command given as words; returns its result text. Throws TclError.
  std::string call(std::initializer_list<Obj> words);
  std::string call(const std::vector<Obj>& words);
  Obj call_obj(const std::vector<Obj>& words);
  // Runs one command whose result is a Tcl list and returns its elements.
  std::vector<std::string> call_list(const std::vector<Obj>& words);
  // Runs a fixed script that embeds no data.
  std::string eval_fixed(const char* script);

  // A Tcl command that runs `fn`; it is deleted when the widget `owner` is destroyed
  // (or with the interpreter when owner is empty). Returns the command's name.
  std::string command(const std::string& owner, Callback fn);
  // Deletes a command made by command().
  void delete_command(const std::string& name);

  bool exists(const std::string& widget);
  void update();
  // Handles the events already waiting (input, window manager, timers, idle work) without
  // waiting and without a round trip to the display server, at the cost of a system call
  // when there are none: for loops that take events often and leave the rest of update()'s
  // work to an occasional call of it.
  void process_pending_input();
  void after(int ms, std::function<void()> fn);
  // Runs the event loop until the main window is destroyed.
  void main_loop();
  // A fresh widget path under `parent`, e.g. ".w12" or ".page.w13".
  std::string child_path(const std::string& parent);
  // Texts reported by the background error handler since the last take.
  std::vector<std::string> take_background_errors();

 private:
  Tcl_Interp* interp_ = nullptr;
  std::uint64_t next_id_ = 0;
  friend class Var;
};

// A global Tcl variable observed from C++.
class Var {
 public:
  Var(Interp& interp, std::string_view initial);
  virtual ~Var();
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;

  const std::string& name() const { return name_; }
  std::string get_text() const;
  void set_text(std::string_view value);
  // Runs after every write, from Tcl or C++, changed value or not.
  void on_write(std::function<void()> fn);

 protected:
  Interp& interp_;

 private:
  void install_trace();
  static char* trace_proc(void* data, Tcl_Interp* interp, const char* name1, const char* name2,
                          int flags);
  std::string name_;
  std::vector<std::function<void()>> listeners_;
};

class BoolVar : public Var {
 public:
  BoolVar(Interp& interp, bool initial);
  // Throws TclError when the value is not a boolean.
  bool get() const;
  void set(bool value);
};

class TextVar : public Var {
 public:
  TextVar(Interp& interp, std::string_view initial) : Var(interp, initial) {}
  std::string get() const { return get_text(); }
  void set(std::string_view value) { set_text(value); }
};

// The screen's scale against 96 DPI, from `tk scaling` (the X screen's DPI, or the Windows
// monitor's), in steps of a quarter as Windows' own scaling goes (100%, 125%, 150%...); never
// below 1. X servers that know no size of their screen say about 100 DPI: that is 100%.
double screen_scale(Interp& interp);
// A length in pixels at 96 DPI, scaled for the screen.
int scaled(Interp& interp, int pixels_at_96);

}  // namespace tk
