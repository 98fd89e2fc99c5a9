#include "ui/theme.h"

#include <vector>

namespace tamberlo::theme {

tk::Obj font(const char* family, int size) {
  return tk::Obj::list({family, size});
}

tk::Obj font(const char* family, int size, const char* style) {
  return tk::Obj::list({family, size, style});
}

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

}  // namespace tamberlo::theme
