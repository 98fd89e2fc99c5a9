/*
 * Gives the window tests one Tk interpreter, one security store and scripted dialogs, with the
 * environment pointed at fixture folders. A global test environment makes the folders and the
 * store before the first test, while the interpreter is made on first use and then shared. Each
 * TestContext clears that interpreter's widgets when it begins and again when it goes, so two of
 * them must not overlap. The helpers further down read the live widgets back through Tk commands.
 */
#include "support/gui_support.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/undo.h"
#include "support/fixture.h"

namespace test_support {

namespace {

// Empty until shared_interp fills it. The slot lets TearDown destroy the interpreter at a chosen
// moment and not at program exit.
std::unique_ptr<tk::Interp>& interp_slot() {
  static std::unique_ptr<tk::Interp> interp;
  return interp;
}

std::optional<tamberlo::pin_security::SecurityStore>& store_slot() {
  static std::optional<tamberlo::pin_security::SecurityStore> store;
  return store;
}

// The whole program gets fixture folders before any test runs, the security store's among
// them; nothing here ever reaches the real home.
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    store_slot().emplace(dir_->path() / "local" / "TamberloApp");
    for (const char* sub : {"temp", "local", "roaming", "profile", "xdg"})
      fs::create_directories(dir_->path() / sub);
    // An EnvTest sets these again for its own time; its ScopedEnv then puts back the values given
    // here.
    env_.set("TEMP", (dir_->path() / "temp").string());
    env_.set("LOCALAPPDATA", (dir_->path() / "local").string());
    env_.set("APPDATA", (dir_->path() / "roaming").string());
    env_.set("USERPROFILE", (dir_->path() / "profile").string());
    env_.set("XDG_DATA_HOME", (dir_->path() / "xdg").string());
  }
  void TearDown() override {
    // The folder goes last, since the store's path lies inside it.
    interp_slot().reset();
    store_slot().reset();
    dir_.reset();
  }

 private:
  std::unique_ptr<TempDir> dir_;
  ScopedEnv env_;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

std::string record(const char* kind, const std::string& title, const std::string& text) {
  return std::string(kind) + "|" + title + "|" + text;
}

}  // namespace

tamberlo::pin_security::SecurityStore& security_store() {
  return store_slot().value();
}

// The reference holds only until a later call finds the main window gone and replaces the
// interpreter, so don't keep it across anything that may destroy that window.
tk::Interp& shared_interp() {
  auto& slot = interp_slot();
  // A test may have destroyed the main window (a refused start does): begin anew.
  if (slot && !slot->exists(".")) slot.reset();
  if (!slot) {
    slot = std::make_unique<tk::Interp>();
    slot->call({"wm", "withdraw", "."});
  }
  return *slot;
}

void reset_interp() {
  auto& interp = shared_interp();
  for (const auto& child : interp.call_list({"winfo", "children", "."}))
    interp.call({"destroy", child});
  interp.call({"wm", "withdraw", "."});
  interp.call({"wm", "title", ".", "tests"});
  interp.take_background_errors();
}

void ScriptedDialogs::message(tk::MessageKind kind, const std::string& title,
                              const std::string& text) {
  const char* name = kind == tk::MessageKind::info      ? "info"
                     : kind == tk::MessageKind::warning ? "warning"
                                                        : "error";
  // Recorded before the hook runs, so on_message already finds this call in the list.
  calls.push_back(record(name, title, text));
  if (on_message) on_message(title);
}

bool ScriptedDialogs::ask_yes_no(const std::string& title, const std::string& text) {
  calls.push_back(record("yesno", title, text));
  // The hook runs before the queue is looked at, so it can still supply the answer.
  if (on_question) on_question(title);
  if (yes_no.empty()) {
    ADD_FAILURE() << "unexpected question: " << title;
    return false;
  }
  bool answer = yes_no.front();
  yes_no.pop_front();
  return answer;
}

std::optional<std::string> ScriptedDialogs::ask_masked(const std::string& title,
                                                       const std::string& prompt) {
  calls.push_back(record("masked", title, prompt));
  if (masked.empty()) {
    ADD_FAILURE() << "unexpected prompt: " << title;
    return std::nullopt;
  }
  auto answer = masked.front();
  masked.pop_front();
  return answer;
}

std::vector<std::string> ScriptedDialogs::choose_files(const std::string& title) {
  calls.push_back(record("files", title, ""));
  // Unlike the questions above, an empty queue is no failure here: it counts as nothing chosen,
  // and the call is still recorded.
  if (files.empty()) return {};
  auto answer = files.front();
  files.pop_front();
  return answer;
}

std::optional<std::string> ScriptedDialogs::choose_folder(const std::string& title) {
  calls.push_back(record("folder", title, ""));
  if (folders.empty()) return std::nullopt;
  auto answer = folders.front();
  folders.pop_front();
  return answer;
}

void ScriptedDialogs::clipboard_clear() {
  clipboard.clear();
}
void ScriptedDialogs::clipboard_append(const std::string& text) {
  clipboard += text;
}

TestContext::TestContext()
    : safe_mode(shared_interp(), true),
      preview_only(shared_interp(), true),
      allow_program_uninstall(shared_interp(), false) {
  reset_interp();
  log = tamberlo::Widget{&shared_interp(), ".testlog"};
  shared_interp().call({"text", log.path});
}

TestContext::~TestContext() {
  // Looks at the slot itself: if the test had destroyed the main window, shared_interp would build
  // a new interpreter only to clear it.
  if (interp_slot() && interp_slot()->exists(".")) reset_interp();
}

std::optional<bool> TestContext::flag(tamberlo::AppFlag which) const {
  if (!has_flags) return std::nullopt;
  switch (which) {
    case tamberlo::AppFlag::safe_mode: return safe_mode.get();
    case tamberlo::AppFlag::preview_only: return preview_only.get();
    case tamberlo::AppFlag::allow_program_uninstall: return allow_program_uninstall.get();
  }
  return std::nullopt;
}

std::vector<std::string> TestContext::log_lines() const {
  // Tk's text widget keeps a newline of its own at the end; end-1c leaves it out.
  return split_lines(shared_interp().call({log.path, "get", "1.0", "end-1c"}));
}

std::vector<std::string> children(tk::Interp& interp, const std::string& widget) {
  return interp.call_list({"winfo", "children", widget});
}

std::string cget(tk::Interp& interp, const std::string& widget, const std::string& option) {
  return interp.call({widget, "cget", option});
}

// Depth first, each widget before those below it, and root left out: .a holding .a.b (with .a.b.c)
// and .a.d gives .a.b, .a.b.c, .a.d.
std::vector<std::string> descendants(tk::Interp& interp, const std::string& root) {
  std::vector<std::string> out;
  for (const auto& child : children(interp, root)) {
    out.push_back(child);
    auto below = descendants(interp, child);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

std::vector<std::string> find_class(tk::Interp& interp, const std::string& root,
                                    const std::string& cls) {
  std::vector<std::string> out;
  for (const auto& w : descendants(interp, root))
    if (interp.call({"winfo", "class", w}) == cls) out.push_back(w);
  return out;
}

std::vector<std::string> toplevels(tk::Interp& interp) {
  std::vector<std::string> out;
  for (const auto& w : children(interp, ".")) {
    if (interp.call({"winfo", "class", w}) == "Toplevel") out.push_back(w);
  }
  return out;
}

// A final newline adds no empty line, but an empty line in the middle is kept: "a\n\nb\n" gives
// "a", "", "b", and empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> pack_options(tk::Interp& interp, const std::string& widget,
                                      const std::vector<std::string>& names) {
  const auto info = interp.call_list({"pack", "info", widget});
  std::vector<std::string> values;
  for (const auto& name : names) {
    auto it = std::find(info.begin(), info.end(), name);
    // The info is a flat list of names and values, so a value is the element after its name. With
    // "-side left" in it, asking for -side and -padx gives "left" and an empty string, in the
    // order asked.
    values.push_back(it == info.end() || it + 1 == info.end() ? std::string() : *(it + 1));
  }
  return values;
}

std::string find_button(tk::Interp& interp, const std::string& root, const std::string& text) {
  for (const auto& b : find_class(interp, root, "TButton")) {
    if (cget(interp, b, "-text") == text) return b;
  }
  // ADD_FAILURE does not end the test, so the caller goes on with an empty path.
  ADD_FAILURE() << "no button " << text;
  return {};
}

PageTest::PageTest(std::string frame_class, std::vector<std::string> pack)
    : frame_class_(std::move(frame_class)), pack_(std::move(pack)) {}

void PageTest::SetUp() {
  EnvTest::SetUp();
  interp().call({frame_class_, kPage});
  std::vector<tk::Obj> pack{"pack", kPage};
  pack.insert(pack.end(), pack_.begin(), pack_.end());
  interp().call(pack);
  // Notes how many dialogs stand open at the moment each message arrives. A test that sets its own
  // on_message replaces this and gets no counts.
  ctx.dialogs_.on_message = [this](const std::string&) {
    dialogs_at_message.push_back(toplevels(interp()).size());
  };
}

}  // namespace test_support
