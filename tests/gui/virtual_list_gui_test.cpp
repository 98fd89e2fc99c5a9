// The virtual list with real widgets: a million rows with only those in sight made, the
// keyboard, sorting, the selection kept for rows out of sight, and the check marks.
#include <algorithm>
#include <string>
#include <vector>

#include "support/gui_support.h"
#include "ui/virtual_list.h"

namespace {

using tamberlo::VirtualList;

// Row i shows "name {i}" (so that sorting by name differs from sorting by number) and i.
class Numbers : public tamberlo::VirtualListSource {
 public:
  explicit Numbers(std::size_t n) : n_(n) {}
  std::size_t size() const override { return n_; }
  std::vector<std::string> cells(std::size_t row) const override {
    return {"name " + std::to_string(row), std::to_string(row)};
  }
  bool less(std::size_t column, std::size_t a, std::size_t b) const override {
    if (column == 0) return cells(a)[0] < cells(b)[0];
    return a < b;
  }

 private:
  std::size_t n_;
};

class VirtualListGui : public test_support::PageTest {
 protected:
  std::shared_ptr<VirtualList> make(std::size_t rows, bool checks = false) {
    const std::string frame = std::string(kPage) + ".list";
    interp().call({"ttk::frame", frame});
    interp().call({"pack", frame, "-fill", "both", "-expand", 1});
    tamberlo::VirtualListOptions options;
    options.columns = {{"name", "Name", 200, 40, true, "w"}, {"number", "Number", 80, 40, false, "e"}};
    options.check_marks = checks;
    auto list = VirtualList::create(interp(), frame, std::make_shared<Numbers>(rows), options);
    interp().call({"wm", "geometry", ".", "400x300"});
    interp().update();
    interp().call({"focus", "-force", list->tree()});
    interp().update();
    return list;
  }
  std::vector<std::string> items(const std::string& tree) {
    return interp().call_list({tree, "children", ""});
  }
  // A key as the tree's binding takes it (a display without a window manager gives the
  // keyboard focus to no window).
  void key(const std::string& tree, const std::string& name) {
    const std::string script = interp().call({"bind", tree, "<" + name + ">"});
    ASSERT_FALSE(script.empty()) << name;
    interp().call({"catch", script});
    interp().update();
  }
  std::string first_shown(const std::string& tree) { return items(tree).at(0); }
};

TEST_F(VirtualListGui, AMillionRowsMakeOnlyTheRowsInSight) {
  const auto list = make(1'000'000);
  const std::string tree = list->tree();
  EXPECT_EQ(list->size(), 1'000'000u);
  const auto shown = items(tree);
  ASSERT_FALSE(shown.empty());
  EXPECT_LT(shown.size(), 40u) << "a 300-pixel window holds no more";
  EXPECT_EQ(shown.size(), list->rows_in_sight());
  EXPECT_EQ(shown[0], "row0");
  EXPECT_EQ(interp().call_list({tree, "item", "row0", "-values"}),
            (std::vector<std::string>{"name 0", "0"}));
  // Every row in sight is drawn whole inside the tree.
  const int height = std::stoi(interp().call({"winfo", "height", tree}));
  const auto box = interp().call_list({tree, "bbox", shown.back()});
  ASSERT_EQ(box.size(), 4u);
  EXPECT_LE(std::stoi(box[1]) + std::stoi(box[3]), height);

  key(tree, "End");
  EXPECT_EQ(list->focused(), 999'999u);
  EXPECT_EQ(items(tree).back(), "row999999");
  EXPECT_EQ(interp().call_list({tree, "selection"}), std::vector<std::string>{"row999999"});
  EXPECT_EQ(list->selected(), std::vector<std::size_t>{999'999});
  const auto bar = interp().call_list({tree.substr(0, tree.rfind('.')) + ".yscroll", "get"});
  ASSERT_EQ(bar.size(), 2u);
  EXPECT_DOUBLE_EQ(std::stod(bar[1]), 1.0);
  key(tree, "Home");
  EXPECT_EQ(first_shown(tree), "row0");
  EXPECT_EQ(list->selected(), std::vector<std::size_t>{0});

  // The scroll bar's moves reach any place at once.
  const std::string bar_command =
      interp().call({tree.substr(0, tree.rfind('.')) + ".yscroll", "cget", "-command"});
  interp().call({"eval", bar_command, "moveto", "0.5"});
  EXPECT_EQ(first_shown(tree), "row500000");
  interp().call({"eval", bar_command, "scroll", 1, "pages"});
  EXPECT_EQ(first_shown(tree), "row" + std::to_string(500'000 + list->rows_in_sight() - 1));
}

TEST_F(VirtualListGui, KeysMoveTheFocusAndShiftExtendsTheSelection) {
  const auto list = make(1000);
  const std::string tree = list->tree();
  std::vector<std::size_t> activated;
  list->on_activate = [&](std::size_t row) { activated.push_back(row); };
  key(tree, "Down");
  EXPECT_EQ(list->focused(), 0u) << "the first key puts the focus on the first row";
  key(tree, "Down");
  key(tree, "Shift-Down");
  key(tree, "Shift-Down");
  EXPECT_EQ(list->focused(), 3u);
  EXPECT_EQ(list->selected(), (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(interp().call({tree, "tag", "has", "focused", "row3"}), "1") << "the focus shows";
  EXPECT_EQ(interp().call({tree, "tag", "has", "focused", "row2"}), "0");
  key(tree, "Next");
  EXPECT_EQ(list->focused(), 3 + list->rows_in_sight() - 1);
  EXPECT_EQ(list->selected().size(), 1u) << "a move without Shift selects the one row";
  key(tree, "Prior");
  EXPECT_EQ(list->focused(), 3u);
  key(tree, "Up");
  key(tree, "Return");
  EXPECT_EQ(activated, std::vector<std::size_t>{2});
  // Far out of sight and back: the selection is the list's, not the tree's.
  list->select({7, 900});
  key(tree, "End");
  key(tree, "Shift-Up");
  EXPECT_EQ(list->selected(), (std::vector<std::size_t>{998, 999}));
  list->select({7, 900});
  list->scroll_to(900);
  EXPECT_EQ(interp().call_list({tree, "selection"}), std::vector<std::string>{"row900"});
  list->scroll_to(0);
  EXPECT_EQ(list->selected(), (std::vector<std::size_t>{7, 900}));
  // What a caller sets in the tree itself is taken as the list's.
  interp().call({tree, "selection", "set", tk::Obj::list({"row1", "row2"})});
  EXPECT_EQ(list->selected(), (std::vector<std::size_t>{1, 2, 900}));
}

TEST_F(VirtualListGui, HeadingsSortBothWaysAndClicksSelect) {
  const auto list = make(30);
  const std::string tree = list->tree();
  // By name, "name 10" comes before "name 2".
  interp().call({"eval", interp().call({tree, "heading", "name", "-command"})});
  EXPECT_EQ(first_shown(tree), "row0");
  EXPECT_EQ(items(tree).at(1), "row1");
  EXPECT_EQ(items(tree).at(2), "row10");
  EXPECT_EQ(interp().call({tree, "heading", "name", "-text"}), "Name \u25b2");
  interp().call({"eval", interp().call({tree, "heading", "name", "-command"})});
  EXPECT_EQ(first_shown(tree), "row9");
  EXPECT_EQ(interp().call({tree, "heading", "name", "-text"}), "Name \u25bc");
  interp().call({"eval", interp().call({tree, "heading", "number", "-command"})});
  EXPECT_EQ(first_shown(tree), "row0");
  EXPECT_EQ(interp().call({tree, "heading", "name", "-text"}), "Name");

  // A click on the third row, a Shift-click on the fifth, a Control-click on the third.
  interp().update();
  const auto box = [&](const std::string& item) {
    const auto b = interp().call_list({tree, "bbox", item, "number"});
    return std::make_pair(std::stoi(b[0]) + 5, std::stoi(b[1]) + 3);
  };
  const auto click = [&](const std::string& item, const char* event) {
    const auto [x, y] = box(item);
    interp().call({"event", "generate", tree, event, "-x", x, "-y", y});
    interp().update();
  };
  click("row2", "<ButtonPress-1>");
  click("row4", "<Shift-ButtonPress-1>");
  EXPECT_EQ(list->selected(), (std::vector<std::size_t>{2, 3, 4}));
  click("row2", "<Control-ButtonPress-1>");
  EXPECT_EQ(list->selected(), (std::vector<std::size_t>{3, 4}));
  EXPECT_EQ(list->focused(), 2u);
  EXPECT_TRUE(interp().take_background_errors().empty());
}

TEST_F(VirtualListGui, CheckMarksTurnWithSpaceAndAClickOnTheirColumn) {
  const auto list = make(500, true);
  const std::string tree = list->tree();
  EXPECT_EQ(interp().call_list({tree, "cget", "-columns"}),
            (std::vector<std::string>{"check", "name", "number"}));
  EXPECT_EQ(interp().call_list({tree, "item", "row0", "-values"}),
            (std::vector<std::string>{"\u2611", "name 0", "0"}));
  EXPECT_EQ(list->checked_rows().size(), 500u);
  key(tree, "Down");
  key(tree, "space");
  EXPECT_FALSE(list->checked(0));
  EXPECT_EQ(interp().call_list({tree, "item", "row0", "-values"})[0], "\u2610");
  // Space over a selection turns every selected row, those out of sight too.
  key(tree, "Shift-End");
  key(tree, "space");
  EXPECT_EQ(list->checked_rows(), std::vector<std::size_t>{}) << "all unticked with the last";
  key(tree, "space");
  EXPECT_EQ(list->checked_rows().size(), 500u);
  // A click on the tick of row 1 turns it alone.
  key(tree, "Home");
  interp().update();
  const auto b = interp().call_list({tree, "bbox", "row1", "check"});
  ASSERT_EQ(b.size(), 4u);
  interp().call({"event", "generate", tree, "<ButtonPress-1>", "-x", std::stoi(b[0]) + 4, "-y",
                 std::stoi(b[1]) + 3});
  interp().update();
  EXPECT_FALSE(list->checked(1));
  EXPECT_EQ(list->checked_rows().size(), 499u);
}

}  // namespace
