/*
 * Turns C++ values into counted Tcl objects, runs them as command words, and brings results and
 * failures back as strings and TclError. In the other direction, C++ closures become Tcl commands
 * whose data Tcl holds: command_proc runs the closure and command_deleted frees it. What a
 * callback throws becomes a Tcl error, and errors that reach the event loop are collected until
 * take_background_errors. A Var watches a global Tcl variable through a trace that points back at
 * the object, so it must be destroyed before its Interp.
 */
#include "tk/tk.h"

#include <algorithm>
#include <cmath>

#include <tcl.h>
#include <tk.h>

#include <iostream>

#include "platform/platform.h"
#include "tk/toolkit_start.h"

#ifndef TCL_SIZE_MAX
using Tcl_Size = int;  // Tcl 8.6 counts lengths in int
#endif

namespace tk {

// ---- Obj -----------------------------------------------------------------------------

Obj::Obj(Tcl_Obj* obj) : obj_(obj) {
  // Tcl's constructors return objects with a count of zero, so this makes the handle their first
  // owner; the destructor's decrement then frees them.
  if (obj_) Tcl_IncrRefCount(obj_);
}
Obj::Obj(std::string_view text)
    : Obj(Tcl_NewStringObj(text.data(), static_cast<Tcl_Size>(text.size()))) {}
Obj::Obj(const char* text) : Obj(std::string_view(text)) {}
Obj::Obj(const std::string& text) : Obj(std::string_view(text)) {}
Obj::Obj(int value) : Obj(Tcl_NewIntObj(value)) {}
Obj::Obj(long value) : Obj(Tcl_NewWideIntObj(value)) {}
Obj::Obj(long long value) : Obj(Tcl_NewWideIntObj(value)) {}
Obj::Obj(unsigned long value) : Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value))) {}
Obj::Obj(unsigned long long value) : Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value))) {}
Obj::Obj(double value) : Obj(Tcl_NewDoubleObj(value)) {}
Obj::Obj(const Obj& other) : Obj(other.obj_) {}
Obj::Obj(Obj&& other) noexcept : obj_(other.obj_) {
  other.obj_ = nullptr;
}
// `other` is already a copy or a moved value, so the swap leaves the old object in it to be
// released on return, and self-assignment works.
Obj& Obj::operator=(Obj other) noexcept {
  std::swap(obj_, other.obj_);
  return *this;
}
Obj::~Obj() {
  if (obj_) Tcl_DecrRefCount(obj_);
}

Obj Obj::list(const std::vector<Obj>& items) {
  Obj result(Tcl_NewListObj(0, nullptr));
  // The list takes its own reference to each element, so `items` may go away afterwards.
  for (const auto& item : items) Tcl_ListObjAppendElement(nullptr, result.get(), item.get());
  return result;
}

std::string Obj::str() const {
  if (!obj_) return {};
  Tcl_Size len = 0;
  const char* s = Tcl_GetStringFromObj(obj_, &len);
  return std::string(s, static_cast<std::size_t>(len));
}

// ---- Commands ------------------------------------------------------------------------

namespace {

// Made by Interp::command and, once registered, freed by command_deleted. `owner` is set only
// while owner_event is installed on that window.
struct CommandData {
  Tcl_Interp* interp = nullptr;
  Tcl_Command token = nullptr;
  Tk_Window owner = nullptr;
  Callback fn;
};

int command_proc(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* cmd = static_cast<CommandData*>(data);
  Args args;
  args.reserve(objc > 0 ? static_cast<std::size_t>(objc - 1) : 0);
  for (int i = 1; i < objc; ++i) args.push_back(Obj(objv[i]).str());
  // Nothing may unwind through Tcl's C frames: a failure becomes a Tcl error, which the
  // event loop hands to the background error report.
  try {
    Callback fn = cmd->fn;  // the command may delete itself while it runs
    // If fn deletes its own command, command_deleted frees `cmd` at once, so `cmd` must not be
    // touched after this point.
    fn(args);
    return TCL_OK;
  } catch (const std::exception& e) {
    Tcl_SetObjResult(interp, Obj(e.what()).get());
  } catch (...) {
    Tcl_SetObjResult(interp, Obj("unknown C++ exception").get());
  }
  return TCL_ERROR;
}

// StructureNotifyMask also delivers moves, resizes and mapping, hence the filter on the event
// type.
void owner_event(ClientData data, XEvent* event) {
  if (event->type != DestroyNotify) return;
  auto* cmd = static_cast<CommandData*>(data);
  cmd->owner = nullptr;  // the window is going; its handler list goes with it
  // This runs command_deleted, which frees `cmd`; nothing may use it afterwards.
  Tcl_DeleteCommandFromToken(cmd->interp, cmd->token);
}

void command_deleted(ClientData data) {
  auto* cmd = static_cast<CommandData*>(data);
  if (cmd->owner) Tk_DeleteEventHandler(cmd->owner, StructureNotifyMask, owner_event, cmd);
  delete cmd;
}

int background_error(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* errors = static_cast<std::vector<std::string>*>(data);
  const std::string message = objc > 1 ? Obj(objv[1]).str() : std::string("unknown error");
  errors->push_back(message);
  std::cerr << "tamberlo: background error: " << message << '\n';
  if (objc > 2) {
    Tcl_Obj* info = nullptr;
    // `info` is borrowed from the dictionary, and stays null when the key is absent.
    if (Tcl_DictObjGet(interp, objv[2], Obj("-errorinfo").get(), &info) == TCL_OK && info)
      std::cerr << Obj(info).str() << '\n';
  }
  return TCL_OK;
}

void delete_errors(ClientData data) {
  delete static_cast<std::vector<std::string>*>(data);
}

}  // namespace

// ---- Interp --------------------------------------------------------------------------

Interp::Interp() {
  // Must come first: in the Windows build this loads the DLLs, and other Tcl calls work only after
  // create_interp has filled the stub table.
  toolkit::start_tcl();
  // Tcl_Init looks for its script library through this variable, so it has to be set before that
  // call. A value already in the environment wins.
  if (platform::env("TCL_LIBRARY").empty()) {
    if (auto dir = platform::bundled_tcl_library(); !dir.empty())
      platform::env_set("TCL_LIBRARY", platform::path_to_utf8(dir));
  }
  if (platform::env("TK_LIBRARY").empty()) {
    if (auto dir = platform::bundled_tk_library(); !dir.empty())
      platform::env_set("TK_LIBRARY", platform::path_to_utf8(dir));
  }
  interp_ = toolkit::create_interp();
  const bool tcl_ok = Tcl_Init(interp_) == TCL_OK;
  platform::trace_time("Tcl initialised");
  // Tk is not tried after a failed Tcl_Init, so the result still holds Tcl's own reason.
  if (!tcl_ok || toolkit::init_tk(interp_) != TCL_OK) {
    // Message and trace are copied before the interpreter that holds them is deleted. The deletion
    // happens here because a constructor that throws gets no destructor call.
    std::string message = Tcl_GetStringResult(interp_);
    const char* info = Tcl_GetVar2(interp_, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
    std::string trace = info ? info : message;
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw StartError("cannot start the toolkit: " + message, std::move(trace));
  }
  platform::trace_time("Tk initialised");
  // On X11, `send` lets any client of the display run code in this process.
  eval_fixed("if {[llength [info commands send]]} {rename send {}}");
  // The command owns this list from here on; delete_errors frees it when the command is deleted.
  auto* errors = new std::vector<std::string>();
  Tcl_CreateObjCommand(interp_, "::tamberlo_background_error", background_error, errors,
                       delete_errors);
  eval_fixed("interp bgerror {} ::tamberlo_background_error");
}

Interp::~Interp() {
  if (!interp_) return;
  // Destroying the windows first runs the owners' destroy handlers, which delete their
  // commands while Tk is still whole.
  const Obj destroy("destroy"), main(".");
  Tcl_Obj* words[] = {destroy.get(), main.get()};
  // Evaluated directly because call() throws. The result is ignored: if the main window is already
  // gone, the interpreter must still be deleted.
  Tcl_EvalObjv(interp_, 2, words, TCL_EVAL_GLOBAL);
  Tcl_DeleteInterp(interp_);
}

Obj Interp::call_obj(const std::vector<Obj>& words) {
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const auto& w : words) objv.push_back(w.get());
  // The command may delete the interpreter; preserving it keeps its memory valid until the result
  // has been read.
  Tcl_Preserve(interp_);
  const int rc = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  Obj result(Tcl_GetObjResult(interp_));
  Tcl_Release(interp_);
  if (rc != TCL_OK) throw TclError(result.str());
  return result;
}

std::string Interp::call(const std::vector<Obj>& words) {
  return call_obj(words).str();
}

std::vector<std::string> Interp::call_list(const std::vector<Obj>& words) {
  Obj result = call_obj(words);
  Tcl_Size count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(interp_, result.get(), &count, &items) != TCL_OK)
    throw TclError(Tcl_GetStringResult(interp_));
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  // The element pointers belong to the list in `result`, which must stay alive through this loop.
  for (Tcl_Size i = 0; i < count; ++i) out.push_back(Obj(items[i]).str());
  return out;
}

std::string Interp::call(std::initializer_list<Obj> words) {
  return call(std::vector<Obj>(words));
}

std::string Interp::eval_fixed(const char* script) {
  if (Tcl_EvalEx(interp_, script, -1, TCL_EVAL_GLOBAL) != TCL_OK)
    throw TclError(Tcl_GetStringResult(interp_));
  return Tcl_GetStringResult(interp_);
}

std::string Interp::command(const std::string& owner, Callback fn) {
  // The counter is shared with child_path, so numbers are unique but not consecutive: callback 1
  // may be followed by widget ".w2".
  const std::string name = "::tamberlo_cb" + std::to_string(++next_id_);
  auto* data = new CommandData{interp_, nullptr, nullptr, std::move(fn)};
  if (!owner.empty()) {
    Tk_Window main = Tk_MainWindow(interp_);
    Tk_Window win = main ? Tk_NameToWindow(interp_, owner.c_str(), main) : nullptr;
    if (!win) {
      // Tcl does not know the data yet, so command_deleted will not free it.
      delete data;
      throw TclError("no window " + owner);
    }
    data->owner = win;
    Tk_CreateEventHandler(win, StructureNotifyMask, owner_event, data);
  }
  // owner_event needs this token. No events are served between installing the handler and this
  // line, so it cannot see a null one.
  data->token = Tcl_CreateObjCommand(interp_, name.c_str(), command_proc, data, command_deleted);
  return name;
}

void Interp::delete_command(const std::string& name) {
  Tcl_DeleteCommand(interp_, name.c_str());
}

bool Interp::exists(const std::string& widget) {
  // Once the main window is gone Tk's commands go with it: nothing exists any more.
  if (widget.empty() || !Tk_MainWindow(interp_)) return false;
  return call({"winfo", "exists", widget}) == "1";
}

// Event handlers run before this returns, so callers must expect their widgets and state to have
// changed.
void Interp::update() {
  call({"update"});
}

void Interp::after(int ms, std::function<void()> fn) {
  // The closure needs a name that exists only once command() has returned, so both share a string
  // filled in afterwards.
  auto name = std::make_shared<std::string>();
  *name = command("", [this, name, fn = std::move(fn)](const Args&) {
    // Deleting before fn() means that a throwing fn leaves no command behind. The copy held by
    // command_proc keeps `name` and `fn` alive.
    delete_command(*name);  // one shot; Tcl keeps the running command alive until it returns
    fn();
  });
  call({"after", ms, *name});
}

void Interp::main_loop() {
  Tk_MainLoop();
}

std::string Interp::child_path(const std::string& parent) {
  // Built by appending: GCC 12 at -O3 warns falsely about "." + std::string.
  std::string path = parent == "." ? std::string() : parent;
  path += ".w";
  path += std::to_string(++next_id_);
  return path;
}

std::vector<std::string> Interp::take_background_errors() {
  Tcl_CmdInfo info{};
  if (!Tcl_GetCommandInfo(interp_, "::tamberlo_background_error", &info)) return {};
  auto* errors = static_cast<std::vector<std::string>*>(info.objClientData);
  std::vector<std::string> taken;
  // The swap empties the handler's list, so a message is handed out once.
  taken.swap(*errors);
  return taken;
}

// ---- Variables -----------------------------------------------------------------------

namespace {
std::uint64_t g_var_id = 0;
// Tcl finds a trace to remove by its flags, function and data together, so installing and removing
// must use the same set.
constexpr int kTraceFlags = TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS;
}  // namespace

Var::Var(Interp& interp, std::string_view initial)
    : interp_(interp), name_("::tamberlo_var" + std::to_string(++g_var_id)) {
  // The value comes before the trace: if this throws, no destructor runs, and a trace would be
  // left pointing at a dead object.
  set_text(initial);
  install_trace();
}

Var::~Var() {
  // The trace goes first; otherwise the unset below would make trace_proc recreate the variable
  // and watch it for a dying object.
  Tcl_UntraceVar2(interp_.raw(), name_.c_str(), nullptr, kTraceFlags, trace_proc, this);
  Tcl_UnsetVar2(interp_.raw(), name_.c_str(), nullptr, TCL_GLOBAL_ONLY);
}

void Var::install_trace() {
  Tcl_TraceVar2(interp_.raw(), name_.c_str(), nullptr, kTraceFlags, trace_proc, this);
}

char* Var::trace_proc(void* data, Tcl_Interp* interp, const char*, const char*, int flags) {
  auto* self = static_cast<Var*>(data);
  if (flags & TCL_TRACE_UNSETS) {
    // Someone unset the variable: bring it back and keep watching, as Tk's own widgets do.
    if ((flags & TCL_TRACE_DESTROYED) && !(flags & TCL_INTERP_DESTROYED)) {
      // Unsetting removed the trace too. The value is written before the trace is back, so
      // listeners do not hear of this write.
      Tcl_SetVar2Ex(interp, self->name_.c_str(), nullptr, Obj("").get(), TCL_GLOBAL_ONLY);
      self->install_trace();
    }
    return nullptr;
  }
  // Tcl reads the message after this function returns, so it needs storage that outlives the call.
  static thread_local std::string failure;
  try {
    // Listeners run in the order they were added, and one that throws stops the rest. Tcl suspends
    // the variable's traces meanwhile, so a listener may write the variable without recursing, but
    // it must not call on_write, which could move the vector under this loop.
    for (const auto& fn : self->listeners_) fn();
  } catch (const std::exception& e) {
    failure = e.what();
    return failure.data();
  }
  return nullptr;
}

std::string Var::get_text() const {
  Tcl_Obj* value = Tcl_GetVar2Ex(interp_.raw(), name_.c_str(), nullptr, TCL_GLOBAL_ONLY);
  return value ? Obj(value).str() : std::string();
}

// Also throws when a listener fails; the variable has its new value by then, since the trace runs
// after the write.
void Var::set_text(std::string_view value) {
  if (!Tcl_SetVar2Ex(interp_.raw(), name_.c_str(), nullptr, Obj(value).get(),
                     TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
    throw TclError(Tcl_GetStringResult(interp_.raw()));
}

void Var::on_write(std::function<void()> fn) {
  listeners_.push_back(std::move(fn));
}

BoolVar::BoolVar(Interp& interp, bool initial) : Var(interp, initial ? "1" : "0") {}

// Accepts the spellings Tcl knows, such as "yes", "off" or "1", as scripts may write the variable
// too.
bool BoolVar::get() const {
  Tcl_Obj* value = Tcl_GetVar2Ex(interp_.raw(), name().c_str(), nullptr, TCL_GLOBAL_ONLY);
  int result = 0;
  if (!value || Tcl_GetBooleanFromObj(interp_.raw(), value, &result) != TCL_OK)
    throw TclError("flag " + name() + " does not hold a truth value");
  return result != 0;
}

void BoolVar::set(bool value) {
  set_text(value ? "1" : "0");
}

double screen_scale(Interp& interp) {
  // Tk counts pixels per point, 72 points to the inch. This default is 96 DPI, so a failed call or
  // unreadable number gives a scale of 1.
  double pixels_per_point = 96.0 / 72.0;
  try {
    pixels_per_point = std::stod(interp.call({"tk", "scaling"}));
  } catch (...) {
  }
  // 120 DPI reads as 1.667, which gives 1.25 and stays there; 100 DPI gives 1.04, rounded to 1.0.
  // A 72 DPI screen gives 0.75, which the next line raises to 1.
  const double steps = std::round(pixels_per_point * 72.0 / 96.0 * 4.0) / 4.0;
  return std::max(1.0, steps);
}

int scaled(Interp& interp, int pixels_at_96) {
  // Halves round away from zero: 10 pixels at a scale of 1.25 are 12.5, so 13.
  return static_cast<int>(std::lround(pixels_at_96 * screen_scale(interp)));
}

}  // namespace tk
