#include "ui/theme.h"

#include <initializer_list>
#include <utility>
#include <vector>

namespace tamberlo::theme {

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
  configure(".", {"-background", BACKGROUND, "-foreground", TEXT});
  // clam lights up disabled and hovered widgets with its own pale greys, under our white text.
  map(".", {"-background", states({"disabled", BACKGROUND, "active", BUTTON_ACTIVE}),
            "-foreground", states({"disabled", FIELD_DISABLED_TEXT}), "-selectbackground",
            states({"!focus", SELECTION_UNFOCUSED}), "-selectforeground",
            states({"!focus", TEXT})});
  configure_fields(interp);
  configure("TButton",
            {"-background", BUTTON, "-foreground", TEXT, "-padding", tk::Obj::list({8, 6, 8, 6})});
  map("TButton",
      {"-background",
       tk::Obj::list(
           {"disabled", BUTTON_PRESSED, "pressed", BUTTON_PRESSED, "active", BUTTON_ACTIVE}),
       "-foreground", tk::Obj::list({"disabled", DISABLED_TEXT, "pressed", TEXT, "active", TEXT})});
  configure("TCheckbutton", {"-background", BACKGROUND, "-foreground", TEXT});
  map("TCheckbutton", {"-background", tk::Obj::list({"active", BUTTON}), "-foreground",
                       tk::Obj::list({"disabled", DISABLED_TEXT, "active", TEXT})});
  configure("TNotebook", {"-background", BACKGROUND});
  configure("TNotebook.Tab", {"-background", CHIP, "-foreground", TEXT});
  map("TNotebook.Tab", {"-background", tk::Obj::list({"selected", BUTTON, "active", BUTTON_ACTIVE}),
                        "-foreground", tk::Obj::list({"selected", TEXT, "active", TEXT})});
  configure("Horizontal.TProgressbar", {"-troughcolor", BACKGROUND, "-background", BUTTON});
  configure("Header.TLabel",
            {"-font", font(MAIN_FONT, 18, "bold"), "-background", BACKGROUND, "-foreground", TEXT});
  configure("SubHeader.TLabel",
            {"-font", font(MAIN_FONT, 10), "-background", BACKGROUND, "-foreground", SUBTITLE});
  configure("Section.TLabel", {"-font", font(MAIN_FONT, 10, "bold"), "-background", BACKGROUND,
                               "-foreground", SECTION});
  configure("Hint.TLabel",
            {"-font", font(MAIN_FONT, 9), "-background", BACKGROUND, "-foreground", HINT});
  configure("Chip.TLabel", {"-font", font(MAIN_FONT, 9, "bold"), "-background", CHIP, "-foreground",
                            TEXT, "-padding", tk::Obj::list({10, 4, 10, 4})});
}

void configure_fields(tk::Interp& interp) {
  auto style = [&interp](const char* verb, const char* name, std::vector<tk::Obj> options) {
    std::vector<tk::Obj> words = {"ttk::style", verb, name};
    words.insert(words.end(), options.begin(), options.end());
    interp.call(words);
  };
  // The frame of a field: clam's light inner edge would draw a pale line inside the dark.
  const std::vector<tk::Obj> edges = {"-bordercolor", BUTTON, "-lightcolor", FIELD, "-darkcolor",
                                      FIELD};
  const tk::Obj focus_edge = states({"focus", SELECTION});
  for (const char* name : {"TEntry", "TCombobox", "TSpinbox"}) {
    std::vector<tk::Obj> options = {"-fieldbackground", FIELD, "-foreground", FIELD_TEXT,
                                    "-insertcolor", FIELD_TEXT, "-selectbackground", SELECTION,
                                    "-selectforeground", TEXT, "-background", BUTTON,
                                    "-arrowcolor", TEXT};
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
        {"-background", FIELD, "-fieldbackground", FIELD, "-foreground", FIELD_TEXT,
         "-bordercolor", BUTTON, "-lightcolor", FIELD, "-darkcolor", FIELD});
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
