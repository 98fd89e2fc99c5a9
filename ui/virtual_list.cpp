/*
 * Shows a list of whatever length in a ttk treeview that holds just the rows in sight. Two
 * numberings run through the code: a row is an index into the source and keys the focus, ticks,
 * selection and item ids, while a place is a position in order_, the current sort, and is what
 * top_ and anchor_ hold. Tk events reach handle(), which changes that state, and refill() then
 * deletes and inserts the visible items. The tree can change its selection by itself, so
 * pull_selection() copies it into selected_. answer() stands in for the tree's command, so
 * scrolling speaks of the whole list.
 */
#include "ui/virtual_list.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>
#include <utility>

namespace tamberlo {

namespace {

constexpr const char* FOCUS_TAG = "focused";
constexpr const char* FOCUS_BACKGROUND = "#3a3f45";
constexpr const char* SORTED_UP = " \u25b2";
constexpr const char* SORTED_DOWN = " \u25bc";
// Rows a wheel notch moves, as the other scrolled areas of the window do.
constexpr long WHEEL_ROWS = 3;

// Made from the row and not the place, so an item keeps its id when the list is sorted.
// row_of_item is the reverse.
std::string item_of(std::size_t row) { return "row" + std::to_string(row); }

// Reads the whole number at the start of a Tcl word. from_chars accepts a minus but no plus, so a
// plus is stepped over. Text that is no number, or one too large, leaves 0, and what follows the
// digits is ignored: "12.5" gives 12.
long number(const std::string& text) {
  long value = 0;
  const char* begin = text.data();
  if (!text.empty() && text[0] == '+') ++begin;
  std::from_chars(begin, text.data() + text.size(), value);
  return value;
}

}  // namespace

std::optional<std::size_t> VirtualList::row_of_item(const std::string& item) {
  // Four characters are the least that can hold "row" and a digit. The digits must reach the end
  // of the text, so "row12" gives 12 while "row12x" and the empty text for no item give nothing.
  // Whether such a row exists is for the caller to check.
  if (item.size() < 4 || item.compare(0, 3, "row") != 0) return std::nullopt;
  std::size_t row = 0;
  const auto [end, ec] = std::from_chars(item.data() + 3, item.data() + item.size(), row);
  if (ec != std::errc() || end != item.data() + item.size()) return std::nullopt;
  return row;
}

VirtualList::VirtualList(tk::Interp& interp, std::string frame,
                         std::shared_ptr<const VirtualListSource> source,
                         VirtualListOptions options)
    : interp_(interp),
      frame_(std::move(frame)),
      tree_(frame_ + ".tree"),
      yscroll_(frame_ + ".yscroll"),
      xscroll_(frame_ + ".xscroll"),
      source_(std::move(source)),
      options_(std::move(options)) {
  const std::size_t n = source_->size();
  // The list starts in the source's own order, where place and row are the same number. checked_
  // stays empty without check marks, and set_checked and checked_rows rely on that to do nothing.
  order_.resize(n);
  for (std::size_t i = 0; i < n; ++i) order_[i] = static_cast<std::uint32_t>(i);
  selected_.assign(n, false);
  if (options_.check_marks) checked_.assign(n, options_.checked);
}

std::shared_ptr<VirtualList> VirtualList::create(tk::Interp& interp, const std::string& frame,
                                                 std::shared_ptr<const VirtualListSource> source,
                                                 VirtualListOptions options) {
  // build() calls shared_from_this(), which works only once a shared_ptr owns the object, so it
  // cannot be part of the constructor.
  auto list = std::make_shared<VirtualList>(interp, frame, std::move(source), std::move(options));
  list->build();
  return list;
}

void VirtualList::build() {
  std::vector<tk::Obj> columns;
  if (options_.check_marks) columns.emplace_back(CHECK_COLUMN);
  for (const auto& c : options_.columns) columns.emplace_back(c.id);
  // The tree's own vertical scrolling is never used: the bar tells where the rows in sight
  // stand among all of them.
  interp_.call({"ttk::treeview", tree_, "-columns", tk::Obj::list(columns), "-show", "headings",
                "-selectmode", options_.select_mode, "-xscrollcommand",
                tk::Obj::list({xscroll_, "set"})});
  // The command lives with the tree and keeps the list alive as long.
  auto self = shared_from_this();
  command_ = interp_.command(tree_, [self](const tk::Args& args) { self->handle(args); });
  // The tree's own command answers for the whole list where it scrolls: its "yview" and its
  // -yscrollcommand tell and move the place among all the rows, as a tree holding them all
  // would, while everything else goes to the treeview itself.
  std::weak_ptr<VirtualList> weak = self;
  // A weak hold is enough here, as the command above already keeps the list alive. Should the list
  // be gone, the tree's command answers with an empty text.
  const std::string proxy = interp_.answering_command(tree_, [weak](const tk::Args& args) {
    const auto list = weak.lock();
    return list ? list->answer(args) : tk::Obj("");
  });
  inner_ = proxy + "_tree";
  // The treeview must give up its name before the proxy can take it, since Tcl refuses to rename
  // onto an existing command. From here tree_ reaches answer() and inner_ the real treeview; the
  // list's own calls use inner_, or they would come back through answer().
  interp_.call({"rename", tree_, inner_});
  interp_.call({"rename", proxy, tree_});
  yscrollcommand_ = yscroll_ + " set";
  interp_.call({"ttk::scrollbar", yscroll_, "-orient", "vertical", "-command",
                tk::Obj::list({tree_, "yview"})});
  interp_.call({"ttk::scrollbar", xscroll_, "-orient", "horizontal", "-command",
                tk::Obj::list({tree_, "xview"})});
  interp_.call({"grid", tree_, "-row", 0, "-column", 0, "-sticky", "nsew"});
  interp_.call({"grid", yscroll_, "-row", 0, "-column", 1, "-sticky", "ns"});
  interp_.call({"grid", xscroll_, "-row", 1, "-column", 0, "-sticky", "ew"});
  interp_.call({"grid", "rowconfigure", frame_, 0, "-weight", 1});
  interp_.call({"grid", "columnconfigure", frame_, 0, "-weight", 1});

  if (options_.check_marks) {
    interp_.call({inner_, "heading", CHECK_COLUMN, "-text", ""});
    interp_.call({inner_, "column", CHECK_COLUMN, "-width", 32, "-minwidth", 32, "-stretch", 0,
                  "-anchor", "center"});
  }
  for (std::size_t i = 0; i < options_.columns.size(); ++i) {
    const auto& c = options_.columns[i];
    // The number passed is the index into options_.columns, which does not count the check mark
    // column; sort_by and the source's less() use the same index.
    interp_.call({inner_, "heading", c.id, "-text", c.heading, "-anchor", c.anchor, "-command",
                  tk::Obj::list({command_, "sort", static_cast<long>(i)})});
    interp_.call({inner_, "column", c.id, "-width", c.width, "-minwidth", c.min_width, "-stretch",
                  c.stretch ? 1 : 0, "-anchor", c.anchor});
  }
  interp_.call({inner_, "tag", "configure", FOCUS_TAG, "-background", FOCUS_BACKGROUND});

  // The fixed scripts below embed only the command's own name, which the interpreter made.
  const std::string& cmd = command_;
  const auto bind = [&](const char* event, const std::string& script) {
    interp_.call({"bind", tree_, event, script});
  };
  // Presses on headings and column borders fail this test and go on to the treeview's own
  // bindings, so sorting and resizing by mouse still work. Within the rows "break" stops those
  // bindings, which would otherwise change the tree's selection a second time.
  const std::string in_rows = "if {[%W identify region %x %y] in {cell tree}} ";
  bind("<ButtonPress-1>", in_rows + "{" + cmd + " press %x %y plain; break}");
  bind("<Shift-ButtonPress-1>", in_rows + "{" + cmd + " press %x %y shift; break}");
  bind("<Control-ButtonPress-1>", in_rows + "{" + cmd + " press %x %y control; break}");
  bind("<Double-ButtonPress-1>", in_rows + "{" + cmd + " double %x %y; break}");
  for (const char* key : {"Up", "Down", "Prior", "Next", "Home", "End"}) {
    bind((std::string("<") + key + ">").c_str(), cmd + " key " + key + " plain; break");
    bind((std::string("<Shift-") + key + ">").c_str(), cmd + " key " + key + " shift; break");
  }
  bind("<Control-Home>", cmd + " key Home plain; break");
  bind("<Control-End>", cmd + " key End plain; break");
  bind("<space>", cmd + " key space plain; break");
  bind("<Return>", cmd + " key Return plain; break");
  bind("<KP_Enter>", cmd + " key Return plain; break");
  bind("<MouseWheel>", cmd + " wheel %D; break");
  // X11 reports the wheel as buttons 4 and 5; they are passed on as one notch of 120 up or down,
  // so handle() has a single path for the wheel.
  bind("<Button-4>", cmd + " wheel 120; break");
  bind("<Button-5>", cmd + " wheel -120; break");
  bind("<<TreeviewSelect>>", cmd + " select");
  bind("<Configure>", cmd + " configure %h");
  // The first filling also puts real rows in the tree, which resized() needs to measure a row's
  // height.
  refill();
}

void VirtualList::handle(const tk::Args& args) {
  if (args.empty()) return;
  const std::string& verb = args[0];
  if (verb == "yview") {
    if (args.size() >= 2 && args[1] == "moveto" && args.size() >= 3) {
      // The fraction is of all the rows, and adding 0.5 rounds to the nearest place: 0.25 of 1000
      // rows gives 250. scroll_to then keeps the last page full.
      const double at = std::clamp(std::stod(args[2]), 0.0, 1.0);
      scroll_to(static_cast<std::size_t>(at * static_cast<double>(size()) + 0.5));
    } else if (args.size() >= 4 && args[1] == "scroll") {
      const long by = number(args[2]);
      scroll_by(args[3] == "pages" ? by * static_cast<long>(std::max<std::size_t>(pool_, 1) - 1)
                                   : by);
    }
  } else if (verb == "press" && args.size() == 4) {
    press(args[1], args[2], args[3]);
  } else if (verb == "double" && args.size() == 3) {
    // The press comes first because on_activate is given the focused row, which must be the one
    // under the pointer by then.
    press(args[1], args[2], "plain");
    if (focus_ && on_activate) on_activate(*focus_);
  } else if (verb == "key" && args.size() == 3) {
    const std::string& key = args[1];
    const bool extend = args[2] == "shift";
    // A page is one row less than fits, so one row stays in sight across the jump: 20 rows move by
    // 19. It is at least 1, so the keys still move in a window one row high.
    const long page = static_cast<long>(std::max<std::size_t>(pool_, 2) - 1);
    // As many steps as there are rows reach either end from any place, because move_focus clamps
    // the result.
    const long all = static_cast<long>(std::max<std::size_t>(size(), 1));
    if (key == "Up") move_focus(-1, extend);
    if (key == "Down") move_focus(1, extend);
    if (key == "Prior") move_focus(-page, extend);
    if (key == "Next") move_focus(page, extend);
    if (key == "Home") move_focus(-all, extend);
    if (key == "End") move_focus(all, extend);
    // With no row focused yet, the key first focuses the row at the first place, so there is a row
    // to act on below.
    if ((key == "space" || key == "Return") && !focus_ && size() > 0) move_focus(0, false);
    if (key == "space" && focus_) {
      pull_selection();
      if (options_.check_marks) {
        // Ticks follow the focused row: the selected rows turn with it.
        const bool on = !checked_[*focus_];
        if (selected_[*focus_]) {
          for (std::size_t r = 0; r < checked_.size(); ++r)
            if (selected_[r]) checked_[r] = on;
        } else {
          checked_[*focus_] = on;
        }
      } else {
        selected_[*focus_] = true;
      }
      refill();
      told();
    }
    if (key == "Return" && focus_) {
      pull_selection();
      selected_[*focus_] = true;
      refill();
      told();
      if (on_activate) on_activate(*focus_);
    }
  } else if (verb == "wheel" && args.size() == 2) {
    const long delta = number(args[1]);
    // Windows gives multiples of 120 a notch; some mice give less, still a notch.
    const long notches = delta / 120 != 0 ? delta / 120 : (delta > 0 ? 1 : -1);
    // A positive delta means up, towards smaller places, hence the minus: 240 is two notches and
    // moves 6 rows up, while 40 counts as one notch and moves 3.
    if (delta != 0) scroll_by(-notches * WHEEL_ROWS);
  } else if (verb == "select") {
    pull_selection();
    told();
  } else if (verb == "configure" && args.size() == 2) {
    resized(static_cast<int>(number(args[1])));
  } else if (verb == "sort" && args.size() == 2) {
    const auto column = static_cast<std::size_t>(number(args[1]));
    // A second click on the sorted column turns the direction round; another column starts
    // ascending.
    sort_by(column, sorted_column_ == column ? !ascending_ : true);
  }
}

void VirtualList::told() {
  if (on_select) on_select();
}

// The rows in sight were selected or not in the tree itself (by a caller's "selection set",
// or the tree's own bindings): that is taken for theirs before anything reads or redraws.
void VirtualList::pull_selection() {
  // Rows out of sight are not in the tree, so its selection says nothing about them and their
  // entries in selected_ stay as they are. With no rows shown, or the widget gone, there is
  // nothing to read.
  if (shown_.empty() || !interp_.exists(tree_)) return;
  std::unordered_set<std::string> in_tree;
  for (auto& item : interp_.call_list({inner_, "selection"})) in_tree.insert(std::move(item));
  for (const std::size_t row : shown_) selected_[row] = in_tree.count(item_of(row)) > 0;
}

void VirtualList::refill(bool pull) {
  if (!interp_.exists(tree_)) return;
  // Must come before the items are deleted, since the tree forgets their selection with them.
  // Without `pull`, selected_ stands as the caller left it and overrides what the tree shows.
  if (pull) pull_selection();
  const std::size_t n = size();
  // Keeps the last page full: 100 rows with room for 20 allow a top of 80 at most, and a list that
  // fits entirely starts at 0. A caller may therefore set top_ too far down.
  top_ = std::min(top_, n > pool_ ? n - pool_ : 0);
  if (!shown_.empty()) {
    std::vector<tk::Obj> items;
    items.reserve(shown_.size());
    for (const std::size_t row : shown_) items.emplace_back(item_of(row));
    // Rows that stay in sight return under the same ids, and inserting an id the tree still holds
    // is an error, so the old items are all removed first.
    interp_.call({inner_, "delete", tk::Obj::list(items)});
  }
  shown_.clear();
  std::vector<tk::Obj> chosen;
  for (std::size_t place = top_; place < n && shown_.size() < pool_; ++place) {
    const std::size_t row = order_[place];
    std::vector<tk::Obj> values;
    if (options_.check_marks) values.emplace_back(checked_[row] ? CHECKED_MARK : UNCHECKED_MARK);
    // Each text is one element of a list object: a name holding "[", "$" or "{" is shown as
    // it is, never evaluated.
    for (auto& text : source_->cells(row)) values.emplace_back(std::move(text));
    const std::string item = item_of(row);
    interp_.call({inner_, "insert", "", "end", "-id", item, "-values", tk::Obj::list(values),
                  "-tags", focus_ == row ? tk::Obj(FOCUS_TAG) : tk::Obj("")});
    if (selected_[row]) chosen.emplace_back(item);
    shown_.push_back(row);
  }
  interp_.call({inner_, "selection", "set", tk::Obj::list(chosen)});
  // The tree knows only the rows in sight and would fail on another id. A focused row that is
  // scrolled away keeps its focus in focus_ and gets it back in the tree when it returns.
  if (focus_ && std::find(shown_.begin(), shown_.end(), *focus_) != shown_.end())
    interp_.call({inner_, "focus", item_of(*focus_)});
  // The tree holds just one page, so its own view is kept at the top; the real position is in
  // top_.
  interp_.call({inner_, "yview", "moveto", 0});
  const double first = n ? static_cast<double>(top_) / static_cast<double>(n) : 0.0;
  const double last =
      n ? std::min(1.0, static_cast<double>(top_ + shown_.size()) / static_cast<double>(n)) : 1.0;
  // Tells the scrollbar which part of all the rows is in sight: 20 rows from place 250 of 1000
  // give 0.25 and 0.27, and an empty list gives 0 and 1, a full bar. The eval joins its words into
  // one script, so a command of several words such as ".yscroll set" works as a prefix.
  if (!yscrollcommand_.empty()) interp_.call({"eval", yscrollcommand_, first, last});
}

tk::Obj VirtualList::answer(const tk::Args& args) {
  const std::size_t n = size();
  if (!args.empty() && args[0] == "yview") {
    // A bare "yview" is a question and returns the same two fractions the scrollbar is told; with
    // more words it is a move, and handle() carries it out.
    if (args.size() == 1) {
      const double first = n ? static_cast<double>(top_) / static_cast<double>(n) : 0.0;
      const double last = n ? std::min(1.0, static_cast<double>(top_ + shown_.size()) /
                                                static_cast<double>(n))
                            : 1.0;
      return tk::Obj::list({first, last});
    }
    handle(args);
    return tk::Obj("");
  }
  if (args.size() == 2 && args[0] == "cget" && args[1] == "-yscrollcommand")
    return tk::Obj(yscrollcommand_);
  if (args.size() == 3 && args[0] == "configure" && args[1] == "-yscrollcommand") {
    yscrollcommand_ = args[2];
    // Drawing again calls the new command at once, so a scrollbar attached late shows the right
    // place without waiting for a scroll.
    refill();
    return tk::Obj("");
  }
  // Everything else goes to the real treeview word by word, as separate objects, so a word with
  // spaces or brackets is not parsed again.
  std::vector<tk::Obj> words;
  words.reserve(args.size() + 1);
  words.emplace_back(inner_);
  for (const auto& a : args) words.emplace_back(a);
  return interp_.call_obj(words);
}

void VirtualList::resized(int height) {
  // The height of a row and of the headings, read from a row the tree drew.
  if (!shown_.empty()) {
    const auto box = interp_.call_list({inner_, "bbox", item_of(shown_.front())});
    // The box is x, y, width and height, and is empty while the row is not drawn; the present
    // pool_ is then kept.
    if (box.size() == 4) {
      const int y = static_cast<int>(number(box[1]));
      const int h = static_cast<int>(number(box[3]));
      if (h > 0) {
        row_height_ = h;
        // The first row's y is the height of what stands above it, mostly the headings. At a
        // height of 420 with y 25 and rows of 20, (420 - 25 - 2) / 20 gives 19 whole rows. At
        // least one is kept, so a very low window still shows something.
        const int fit = std::max(1, (height - y - 2) / h);
        if (static_cast<std::size_t>(fit) != pool_) {
          pool_ = static_cast<std::size_t>(fit);
          refill();
        }
      }
    }
  }
}

void VirtualList::scroll_to(std::size_t place) {
  const std::size_t n = size();
  const std::size_t last_top = n > pool_ ? n - pool_ : 0;
  const std::size_t want = std::min(place, last_top);
  // Skips the redraw when the view would not move, as when the wheel turns on at either end of the
  // list.
  if (want == top_ && !shown_.empty()) return;
  pull_selection();
  top_ = want;
  refill();
}

void VirtualList::scroll_by(long places) {
  // Worked out in signed numbers and cut at 0 before the cast; a negative place turned into size_t
  // would be huge and jump to the end.
  const long to = static_cast<long>(top_) + places;
  scroll_to(to < 0 ? 0 : static_cast<std::size_t>(to));
}

std::size_t VirtualList::place_of(std::size_t row) const {
  // place_ is the inverse of order_, built on the first question after a sort and kept until the
  // next: order_ {2, 0, 1} gives place_ {1, 2, 0}. Code that changes order_ must clear
  // places_valid_, as sort_by does. The casts let this const method fill the cache.
  if (!places_valid_) {
    auto& place = const_cast<std::vector<std::uint32_t>&>(place_);
    place.resize(order_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) place[order_[i]] = static_cast<std::uint32_t>(i);
    const_cast<bool&>(places_valid_) = true;
  }
  return place_[row];
}

void VirtualList::move_focus(long places, bool extend) {
  const std::size_t n = size();
  if (n == 0) return;
  pull_selection();
  // With no focus, a move down starts just before the first row, so Down lands on place 0 and not
  // 1; a move up starts at 0 and is clamped there.
  const long from = focus_ ? static_cast<long>(place_of(*focus_)) : (places > 0 ? -1 : 0);
  const long to = std::clamp(from + places, 0L, static_cast<long>(n) - 1);
  const auto place = static_cast<std::size_t>(to);
  focus_ = order_[place];
  const bool browse = std::string_view(options_.select_mode) != "extended";
  if (extend && !browse) {
    // The range runs from the anchor, which stays put, to the new focus, so repeated Shift moves
    // grow or shrink it. With an anchor at 5 and the focus now at 3, places 3 to 5 are selected.
    // Without an anchor it is the one row.
    const std::size_t from_place = anchor_.value_or(place);
    std::fill(selected_.begin(), selected_.end(), false);
    for (std::size_t p = std::min(from_place, place); p <= std::max(from_place, place); ++p)
      selected_[order_[p]] = true;
  } else {
    std::fill(selected_.begin(), selected_.end(), false);
    selected_[*focus_] = true;
    anchor_ = place;
  }
  if (place < top_) top_ = place;
  // Scrolls no further than needed: with room for 20 rows from place 0, a focus at 25 moves the
  // top to 6 and becomes the last row in sight.
  if (place >= top_ + pool_) top_ = place + 1 - pool_;
  // The tree's selection is the list's now: nothing of it is to be pulled back.
  refill(false);
  told();
}

void VirtualList::press(const std::string& x, const std::string& y, const std::string& how) {
  // Done even when no row is hit, so that a click in the list sends the keys to it.
  interp_.call({"focus", tree_});
  const auto row = row_of_item(interp_.call({inner_, "identify", "item", x, y}));
  if (!row || *row >= size()) return;
  pull_selection();
  const std::size_t place = place_of(*row);
  const bool browse = std::string_view(options_.select_mode) != "extended";
  if (options_.check_marks &&
      interp_.call({inner_, "identify", "column", x, y}) == "#1") {
    checked_[*row] = !checked_[*row];
  } else if (how == "control" && !browse) {
    selected_[*row] = !selected_[*row];
    anchor_ = place;
  } else if (how == "shift" && !browse && anchor_) {
    std::fill(selected_.begin(), selected_.end(), false);
    for (std::size_t p = std::min(*anchor_, place); p <= std::max(*anchor_, place); ++p)
      selected_[order_[p]] = true;
  } else {
    std::fill(selected_.begin(), selected_.end(), false);
    selected_[*row] = true;
    anchor_ = place;
  }
  focus_ = *row;
  refill(false);
  told();
}

std::vector<std::size_t> VirtualList::selected() {
  pull_selection();
  std::vector<std::size_t> rows;
  // Walks order_, so the rows come back in the order shown on screen, including those out of
  // sight.
  for (const std::uint32_t row : order_)
    if (selected_[row]) rows.push_back(row);
  return rows;
}

void VirtualList::select(const std::vector<std::size_t>& rows) {
  // Replaces the whole selection; rows past the end are ignored, and the focus and the scroll
  // position stay where they are.
  std::fill(selected_.begin(), selected_.end(), false);
  for (const std::size_t row : rows)
    if (row < selected_.size()) selected_[row] = true;
  refill(false);
  told();
}

// Moves the focus and the start of the next Shift range and brings the row into sight, but changes
// no selection and does not call on_select. A row past the end is ignored.
void VirtualList::focus_row(std::size_t row) {
  if (row >= size()) return;
  pull_selection();
  focus_ = row;
  const std::size_t place = place_of(row);
  anchor_ = place;
  if (place < top_) top_ = place;
  if (place >= top_ + pool_) top_ = place + 1 - pool_;
  refill();
}

void VirtualList::set_checked(std::size_t row, bool on) {
  if (row >= checked_.size()) return;
  checked_[row] = on;
  // A row out of sight needs no redraw; its mark is read from checked_ when it scrolls into view.
  if (std::find(shown_.begin(), shown_.end(), row) != shown_.end()) refill();
}

std::vector<std::size_t> VirtualList::checked_rows() const {
  std::vector<std::size_t> rows;
  // In the source's order, whatever the present sort, unlike selected().
  for (std::size_t r = 0; r < checked_.size(); ++r)
    if (checked_[r]) rows.push_back(r);
  return rows;
}

void VirtualList::sort_by(std::size_t column, bool ascending) {
  if (column >= options_.columns.size()) return;
  pull_selection();
  const auto& source = *source_;
  if (ascending) {
    std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return source.less(column, a, b);
    });
  } else {
    // Descending swaps the arguments instead of reversing the result, so equal rows keep their
    // earlier order both ways. Sorting by one column and then another thus leaves the first order
    // within equal values of the second.
    std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return source.less(column, b, a);
    });
  }
  places_valid_ = false;
  // The anchor is a place, and after the sort another row stands there. Focus, selection and ticks
  // are kept by row and need no such reset.
  anchor_.reset();
  if (sorted_column_ && *sorted_column_ != column) {
    const auto& old = options_.columns[*sorted_column_];
    // Puts the plain heading back, so only the column sorted now carries an arrow.
    interp_.call({inner_, "heading", old.id, "-text", old.heading});
  }
  sorted_column_ = column;
  ascending_ = ascending;
  const auto& c = options_.columns[column];
  interp_.call({inner_, "heading", c.id, "-text", c.heading + (ascending ? SORTED_UP : SORTED_DOWN)});
  top_ = focus_ ? place_of(*focus_) : 0;
  // Puts the focused row about mid-window: with room for 20 rows, place 50 gives a top of 40 and
  // place 5 gives 0. refill() pulls the top back if this runs past the last page.
  if (top_ >= pool_ / 2) top_ -= pool_ / 2; else top_ = 0;
  refill();
}

}  // namespace tamberlo
