// The main window and owner of everything the pages share.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/undo.h"
#include "ui/app_context.h"
#include "ui/widgets.h"

namespace tamberlo {

namespace pin_security {
class SecurityStore;
}

class TamberloApp : public AppContext {
 public:
  // Runs the whole start-up sequence; the access gate works on `store`, which must outlive
  // the object. `dialogs` replaces the real dialogs (tests script them); when null the real
  // ones are used.
  TamberloApp(tk::Interp& interp, const pin_security::SecurityStore& store,
              tk::Dialogs* dialogs = nullptr);
  ~TamberloApp() override;

  bool _create_or_reset_pin(const std::optional<std::string>& reset_code = std::nullopt);
  bool _recover_access();
  bool ensure_pin_access();
  void configure_styles();
  void _clear_log();
  void _refresh_mode_chips();
  void _set_section_status(const std::string& text);
  void clear_content();
  void show_dashboard();
  void show_clean_junk();
  void show_manage_programs();
  // F5: refreshes the page shown.
  void _refresh_page();
  // Opens the user's guide (the header's link: guide.html beside the program); a box gives
  // its whole path when it is not there or nothing opens it.
  void _open_users_guide(const std::filesystem::path& guide);

  // AppContext
  tk::Interp& interp() override { return interp_; }
  std::string window() const override { return "."; }
  tk::Dialogs& dialogs() override { return *dialogs_; }
  std::vector<HistoryEntry>& history() override { return history_; }
  std::optional<bool> flag(AppFlag which) const override;
  const JunkFolders& junk_folders() const override { return junk_folders_; }
  const undo::UndoSettings* undo_settings() const override {
    return built_ ? &undo_settings_ : nullptr;
  }

  // False when the access gate refused entry; nothing but the empty window was built.
  bool built() const { return built_; }

  tk::BoolVar safe_mode;
  tk::BoolVar preview_only;
  tk::BoolVar allow_program_uninstall;
  // Unlike the three flags, Keep Undo is a setting: it starts as it was last left.
  tk::BoolVar keep_undo;
  tk::TextVar section_status;

  // Widget paths, empty until built.
  std::string header, mode_chip, safe_chip, uninstall_chip, body, sidebar, content, status_bar,
      log_container;
  Widget log_text;
  std::optional<std::string> current_frame;

 private:
  void build_header();
  void build_body();
  // Shows the page of that row of the page table.
  void show_page(std::size_t index);
  // Keeps the Keep Undo switch's new state for this run and the next start.
  void _save_keep_undo();
  // What Undo kept longer than its settings allow goes at each start, said in the log.
  void _free_expired_undo();

  tk::Interp& interp_;
  const pin_security::SecurityStore& store_;
  std::unique_ptr<tk::Dialogs> own_dialogs_;
  tk::Dialogs* dialogs_;
  std::vector<HistoryEntry> history_;
  // The platform's system folders, taken once at start.
  const JunkFolders junk_folders_;
  undo::UndoSettings undo_settings_;
  bool built_ = false;
  std::optional<std::size_t> current_page_;
};

}  // namespace tamberlo
