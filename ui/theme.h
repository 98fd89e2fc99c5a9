// The look of every window: palette, fonts and named styles, in one place.
#pragma once

#include "tk/tk.h"

namespace tamberlo::theme {

inline constexpr const char* BACKGROUND = "#2e2e2e";
inline constexpr const char* BUTTON = "#4a4a4a";
// Hovered and pressed buttons, hovered check buttons and the selected tab: shades of the
// button grey, so their white text stays readable (clam's own state colours are light).
inline constexpr const char* BUTTON_ACTIVE = "#5c5c5c";
inline constexpr const char* BUTTON_PRESSED = "#3a3a3a";
inline constexpr const char* TEXT = "#ffffff";
inline constexpr const char* DISABLED_TEXT = "#8c8c8c";
inline constexpr const char* TEXT_AREA = "#1f1f1f";
inline constexpr const char* TEXT_AREA_TEXT = "#e8e8e8";
inline constexpr const char* SUBTITLE = "#bbbbbb";
inline constexpr const char* SECTION = "#f0f0f0";
inline constexpr const char* HINT = "#a9a9a9";
inline constexpr const char* PAGE_HINT = "#bbbbbb";
inline constexpr const char* CHIP = "#3b3b3b";
inline constexpr const char* PROMO = "#c8c8c8";
inline constexpr const char* LINK = "#40c4ff";
// Every field a user types into or picks from (tree views, entries, combo boxes, spin boxes,
// the standard choosers' own fields): the dark of the log's text area with its light text,
// a blue selection and an insertion cursor in the text's colour.
inline constexpr const char* FIELD = TEXT_AREA;
inline constexpr const char* FIELD_TEXT = TEXT_AREA_TEXT;
inline constexpr const char* FIELD_DISABLED_TEXT = "#aaaaaa";
inline constexpr const char* SELECTION = "#2f5d8a";
inline constexpr const char* SELECTION_UNFOCUSED = "#3f4f5f";

// "Segoe UI" on the main window, the Dashboard and the Clean Junk page; "Arial" elsewhere.
inline constexpr const char* MAIN_FONT = "Segoe UI";
inline constexpr const char* PAGE_FONT = "Arial";

tk::Obj font(const char* family, int size);
tk::Obj font(const char* family, int size, const char* style);

// Theme "clam" with the application's named styles and state colours.
void apply(tk::Interp& interp);
// Dark fields with light text, a visible selection and insertion cursor for every widget a
// user types into or picks from, the standard choosers' own included. Part of apply().
void configure_fields(tk::Interp& interp);

}  // namespace tamberlo::theme
