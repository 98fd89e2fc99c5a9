// The look of every window: palette, fonts and named styles, in one place.
#pragma once

#include <string>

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
// The keyboard's place: a ring in the link's blue, at least 3:1 against every colour a
// focused widget stands on or is drawn in (4.5:1 on a button, 6.8:1 on the page, 8.3:1 on a
// text area), where clam's own dotted black ring on the button grey was 2.4:1.
inline constexpr const char* FOCUS = LINK;
// The progress bar's filled part: the button grey it had was 1.5:1 against its trough.
inline constexpr const char* PROGRESS_BAR = LINK;
// The page now shown: its sidebar button in the selection's blue with a white edge.
inline constexpr const char* CURRENT_PAGE = SELECTION;
inline constexpr const char* CURRENT_PAGE_EDGE = "#ffffff";

// "Segoe UI" on the main window, the Dashboard and the Clean Junk page; "Arial" elsewhere.
inline constexpr const char* MAIN_FONT = "Segoe UI";
inline constexpr const char* PAGE_FONT = "Arial";

// Sizes are written at 96 DPI, as on a screen at 100%, and scaled by tk::screen_scale. Fonts
// are in points, which Tk already scales.
double ui_scale(tk::Interp& interp);
// A length in pixels at 96 DPI, scaled for the screen.
int px(tk::Interp& interp, int pixels_at_96);
// A (before, after) pair of scaled lengths, for -padx and -pady.
tk::Obj px_pair(tk::Interp& interp, int before, int after);
// "WxH" scaled, for wm geometry.
std::string px_size(tk::Interp& interp, int width, int height);

tk::Obj font(const char* family, int size);
tk::Obj font(const char* family, int size, const char* style);

// Theme "clam" with the application's named styles and state colours.
void apply(tk::Interp& interp);
// Dark fields with light text, a visible selection and insertion cursor for every widget a
// user types into or picks from, the standard choosers' own included. Part of apply().
void configure_fields(tk::Interp& interp);

}  // namespace tamberlo::theme
