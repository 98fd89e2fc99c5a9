// The Manage Programs page: the installed programs as a column of check boxes, and the
// processing of the ticked ones, previewed or with their uninstallers started.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/manage_programs.h"
#include "ui/widgets.h"

namespace tamberlo {

inline constexpr const char* MANAGE_PROGRAMS_TASK = "Manage Programs";

// Processes the chosen programs, in their order, under the flags as they stand: previewed,
// or each uninstaller started through the command shell and not waited for. Asks first;
// returns the summary, or nothing when there was nothing to do, the flags block it or the
// user declined.
std::string uninstall_programs(AppContext& main_app, const Widget* log_widget,
                               const std::vector<ProgramEntry>& selected);

void create_manage_programs(const Widget& parent_frame, const Widget& log_widget,
                            AppContext& main_app);
// The page over the given registry, read when the page is built and at every refresh.
void _build_manage_programs(const Widget& parent_frame, const Widget& log_widget,
                            AppContext& main_app,
                            std::shared_ptr<platform::RegistryReader> registry);

}  // namespace tamberlo
