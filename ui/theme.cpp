#include "ui/theme.h"

#include "ui/keyboard.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

namespace tamberlo::theme {

double ui_scale(tk::Interp& interp) {
  return tk::screen_scale(interp);
}

int px(tk::Interp& interp, int pixels_at_96) {
  return static_cast<int>(std::lround(pixels_at_96 * ui_scale(interp)));
}

tk::Obj px_pair(tk::Interp& interp, int before, int after) {
  const double scale = ui_scale(interp);
  return tk::Obj::list({static_cast<int>(std::lround(before * scale)),
                        static_cast<int>(std::lround(after * scale))});
}

std::string px_size(tk::Interp& interp, int width, int height) {
  return std::to_string(px(interp, width)) + "x" + std::to_string(px(interp, height));
}

tk::Obj font(const char* family, int size) {
  return tk::Obj::list({family, size});
}

tk::Obj font(const char* family, int size, const char* style) {
  return tk::Obj::list({family, size, style});
}

namespace {

tk::Obj states(std::initializer_list<tk::Obj> pairs) {
  return tk::Obj::list(std::vector<tk::Obj>(pairs));
}

}  // namespace

void apply(tk::Interp& interp) {
  interp.call({"ttk::style", "theme", "use", "clam"});
  keyboard::install(interp);
  auto configure = [&interp](const char* style, std::vector<tk::Obj> options) {
    std::vector<tk::Obj> words = {"ttk::style", "configure", style};
    words.insert(words.end(), options.begin(), options.end());
    interp.call(words);
  };
  auto map = [&interp](const char* style, std::vector<tk::Obj> options) {
    std::vector<tk::Obj> words = {"ttk::style", "map", style};
    words.insert(words.end(), options.begin(), options.end());
    interp.call(words);
  };
  const auto scaled = [&interp](int a, int b, int c, int d) {
    return tk::Obj::list({px(interp, a), px(interp, b), px(interp, c), px(interp, d)});
  };
  // The focus ring in the focus colour; its width grows with the screen (one pixel at 100%, as
  // clam draws it, so nothing moves), and a focused button is also edged in that colour.
  configure(".", {"-background", BACKGROUND, "-foreground", TEXT, "-focuscolor", FOCUS,
                  "-focusthickness", px(interp, 1)});
  // clam lights up disabled and hovered widgets with its own pale greys, under our white text.
  map(".",
      {"-background", states({"disabled", BACKGROUND, "active", BUTTON_ACTIVE}), "-foreground",
       states({"disabled", FIELD_DISABLED_TEXT}), "-selectbackground",
       states({"!focus", SELECTION_UNFOCUSED}), "-selectforeground", states({"!focus", TEXT})});
  configure_fields(interp);
  configure("TButton",
            {"-background", BUTTON, "-foreground", TEXT, "-padding", scaled(8, 6, 8, 6)});
  // A focused button is edged in the focus colour as well as ringed inside.
  map("TButton",
      {"-background",
       tk::Obj::list(
           {"disabled", BUTTON_PRESSED, "pressed", BUTTON_PRESSED, "active", BUTTON_ACTIVE}),
       "-foreground", tk::Obj::list({"disabled", DISABLED_TEXT, "pressed", TEXT, "active", TEXT}),
       "-bordercolor", states({"focus", FOCUS})});
  // The sidebar's button of the page now shown.
  configure("Current.TButton", {"-background", CURRENT_PAGE, "-bordercolor", CURRENT_PAGE_EDGE});
  map("Current.TButton",
      {"-background", states({"pressed", BUTTON_PRESSED, "active", CURRENT_PAGE}), "-bordercolor",
       states({"focus", FOCUS})});
  // The check box's square grows with the screen as its text does.
  configure("TCheckbutton", {"-background", BACKGROUND, "-foreground", TEXT, "-indicatorsize",
                             px(interp, 10), "-indicatormargin", scaled(1, 1, 4, 1)});
  map("TCheckbutton", {"-background", tk::Obj::list({"active", BUTTON}), "-foreground",
                       tk::Obj::list({"disabled", DISABLED_TEXT, "active", TEXT})});
  configure("TNotebook", {"-background", BACKGROUND, "-tabmargins", scaled(2, 5, 2, 0)});
  configure("TNotebook.Tab",
            {"-background", CHIP, "-foreground", TEXT, "-padding", scaled(6, 2, 6, 2)});
  // The selected tab is edged in the focus colour: its grey was 1.3:1 against the others.
  map("TNotebook.Tab",
      {"-background", tk::Obj::list({"selected", BUTTON, "active", BUTTON_ACTIVE}), "-foreground",
       tk::Obj::list({"selected", TEXT, "active", TEXT}), "-bordercolor",
       states({"selected", FOCUS}), "-lightcolor", states({"selected", FOCUS}), "-expand",
       states({"selected", scaled(2, 2, 2, 0)})});
  configure("Horizontal.TProgressbar", {"-troughcolor", BACKGROUND, "-background", PROGRESS_BAR,
                                        "-thickness", px(interp, 15)});
  configure("Vertical.TScrollbar", {"-arrowsize", px(interp, 14)});
  configure("Horizontal.TScrollbar", {"-arrowsize", px(interp, 14)});
  configure("Header.TLabel",
            {"-font", font(MAIN_FONT, 18, "bold"), "-background", BACKGROUND, "-foreground", TEXT});
  configure("SubHeader.TLabel",
            {"-font", font(MAIN_FONT, 10), "-background", BACKGROUND, "-foreground", SUBTITLE});
  configure("Section.TLabel", {"-font", font(MAIN_FONT, 10, "bold"), "-background", BACKGROUND,
                               "-foreground", SECTION});
  configure("Hint.TLabel",
            {"-font", font(MAIN_FONT, 9), "-background", BACKGROUND, "-foreground", HINT});
  configure("Chip.TLabel", {"-font", font(MAIN_FONT, 9, "bold"), "-background", CHIP, "-foreground",
                            TEXT, "-padding", scaled(10, 4, 10, 4)});
  // A row holds a line of its text at any scale.
  int linespace = 0;
  try {
    linespace = std::stoi(interp.call({"font", "metrics", "TkDefaultFont", "-linespace"}));
  } catch (...) {
  }
  configure("Treeview", {"-rowheight", std::max(px(interp, 20), linespace + px(interp, 2))});
}

void configure_fields(tk::Interp& interp) {
  auto style = [&interp](const char* verb, const char* name, std::vector<tk::Obj> options) {
    std::vector<tk::Obj> words = {"ttk::style", verb, name};
    words.insert(words.end(), options.begin(), options.end());
    interp.call(words);
  };
  // The frame of a field: clam's light inner edge would draw a pale line inside the dark.
  const std::vector<tk::Obj> edges = {"-bordercolor", BUTTON,       "-lightcolor",
                                      FIELD,          "-darkcolor", FIELD};
  const tk::Obj focus_edge = states({"focus", FOCUS});
  for (const char* name : {"TEntry", "TCombobox", "TSpinbox"}) {
    std::vector<tk::Obj> options = {
        "-fieldbackground",  FIELD,     "-foreground",       FIELD_TEXT, "-insertcolor", FIELD_TEXT,
        "-selectbackground", SELECTION, "-selectforeground", TEXT,       "-background",  BUTTON,
        "-arrowcolor",       TEXT};
    options.insert(options.end(), edges.begin(), edges.end());
    style("configure", name, options);
    // A read-only combo box with the focus shows its value as selected.
    style("map", name,
          {"-fieldbackground",
           states({"disabled", BACKGROUND, tk::Obj::list({"readonly", "focus"}), SELECTION,
                   "readonly", FIELD}),
           "-foreground",
           states({"disabled", FIELD_DISABLED_TEXT, tk::Obj::list({"readonly", "focus"}), TEXT}),
           "-background",
           states({"disabled", BACKGROUND, "pressed", BUTTON_PRESSED, "active", BUTTON_ACTIVE}),
           "-arrowcolor", states({"disabled", FIELD_DISABLED_TEXT}), "-bordercolor", focus_edge,
           "-lightcolor", focus_edge, "-darkcolor", focus_edge});
  }
  style("configure", "Treeview",
        {"-background", FIELD, "-fieldbackground", FIELD, "-foreground", FIELD_TEXT, "-bordercolor",
         BUTTON, "-lightcolor", FIELD, "-darkcolor", FIELD});
  style("map", "Treeview",
        {"-background", states({"disabled", BACKGROUND, "selected", SELECTION}), "-foreground",
         states({"disabled", FIELD_DISABLED_TEXT, "selected", TEXT})});
  style("configure", "Heading",
        {"-background", BUTTON, "-foreground", TEXT, "-lightcolor", BUTTON_ACTIVE, "-darkcolor",
         BUTTON_PRESSED, "-bordercolor", BACKGROUND});
  style("map", "Heading",
        {"-background", states({"pressed", BUTTON_PRESSED, "active", BUTTON_ACTIVE})});
  // The file chooser's "Files of type" is disabled when no types are offered: still legible.
  style("configure", "TMenubutton",
        {"-background", BUTTON, "-foreground", TEXT, "-arrowcolor", TEXT});
  style("map", "TMenubutton",
        {"-background",
         states({"disabled", BUTTON_PRESSED, "pressed", BUTTON_PRESSED, "active", BUTTON_ACTIVE}),
         "-foreground", states({"disabled", FIELD_DISABLED_TEXT}), "-arrowcolor",
         states({"disabled", FIELD_DISABLED_TEXT})});
  // The drop-down list of a combo box is a classic list box, coloured through the options.
  const std::pair<const char*, const char*> popdown[] = {
      {"*TCombobox*Listbox.background", FIELD},
      {"*TCombobox*Listbox.foreground", FIELD_TEXT},
      {"*TCombobox*Listbox.selectBackground", SELECTION},
      {"*TCombobox*Listbox.selectForeground", TEXT}};
  for (const auto& [pattern, colour] : popdown) interp.call({"option", "add", pattern, colour});
}

}  // namespace tamberlo::theme
