// A table of very many rows (a million and more) that costs the toolkit only the rows in
// sight: a ttk::treeview holds just the rows that fit its height, refilled from a data source
// as the list scrolls, while the selection, the focused row, the order and the check marks
// are kept here for every row. Columns sort when their heading is clicked; the keyboard moves
// the focused row (Up/Down, Page Up/Down, Home/End) and Shift extends the selection from it;
// space ticks or unticks the rows (with check marks) or selects the focused one, Return
// selects it and tells `on_activate`.
//
// Each row in sight is an item of the treeview named "row{index}", the index the row has in
// the source, so that a caller can map what the treeview tells (identify, selection) back to
// its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tk/tk.h"

namespace tamberlo {

struct VirtualListColumn {
  std::string id;       // the treeview's name for the column
  std::string heading;  // the text on its heading
  int width = 120;
  int min_width = 40;
  bool stretch = true;
  const char* anchor = "w";
};

// What the list shows. Rows are named by their index in the source, 0 to size() - 1.
class VirtualListSource {
 public:
  virtual ~VirtualListSource() = default;
  virtual std::size_t size() const = 0;
  // The texts of a row, one per column (check marks not counted).
  virtual std::vector<std::string> cells(std::size_t row) const = 0;
  // Whether row `a` comes before row `b` when the list is sorted by `column`, ascending.
  virtual bool less(std::size_t column, std::size_t a, std::size_t b) const = 0;
};

struct VirtualListOptions {
  std::vector<VirtualListColumn> columns;
  // A first column of tick boxes, each row ticked at first when `checked`.
  bool check_marks = false;
  bool checked = true;
  // The treeview's selection mode: "extended" or "browse".
  const char* select_mode = "extended";
};

inline constexpr const char* CHECK_COLUMN = "check";
inline constexpr const char* CHECKED_MARK = "\u2611";
inline constexpr const char* UNCHECKED_MARK = "\u2610";

class VirtualList : public std::enable_shared_from_this<VirtualList> {
 public:
  // Builds the list in `frame` (which the caller made and places): the treeview
  // "{frame}.tree" and its scroll bars "{frame}.yscroll" and "{frame}.xscroll", gridded to
  // fill the frame. The list lives as long as the treeview.
  static std::shared_ptr<VirtualList> create(tk::Interp& interp, const std::string& frame,
                                             std::shared_ptr<const VirtualListSource> source,
                                             VirtualListOptions options);

  const std::string& tree() const { return tree_; }
  std::size_t size() const { return order_.size(); }

  // The selected rows (source indexes), in the order shown.
  std::vector<std::size_t> selected();
  void select(const std::vector<std::size_t>& rows);
  // The row that keys act on; nullopt while there is none.
  std::optional<std::size_t> focused() const { return focus_; }
  // Makes `row` the focused one and scrolls it into sight.
  void focus_row(std::size_t row);

  bool checked(std::size_t row) const { return checked_.at(row); }
  void set_checked(std::size_t row, bool on);
  // The ticked rows (source indexes), in source order.
  std::vector<std::size_t> checked_rows() const;

  // Sorts by column `column` (an index into the options' columns).
  void sort_by(std::size_t column, bool ascending);
  // The first row in sight, as a place in the order shown.
  std::size_t top() const { return top_; }
  // How many rows are in sight.
  std::size_t rows_in_sight() const { return pool_; }
  // Scrolls so that the row at place `place` of the order shown is the first in sight.
  void scroll_to(std::size_t place);
  // The source row at a place of the order shown.
  std::size_t row_at(std::size_t place) const { return order_.at(place); }

  // Told after the selection, the focus or the check marks changed.
  std::function<void()> on_select;
  // Told with the focused row when Return is pressed there or a row is double-clicked.
  std::function<void(std::size_t)> on_activate;

  // The row a treeview item stands for; nullopt for anything else.
  static std::optional<std::size_t> row_of_item(const std::string& item);

  // Private: made by create().
  VirtualList(tk::Interp& interp, std::string frame, std::shared_ptr<const VirtualListSource> source,
              VirtualListOptions options);

 private:
  void build();
  void handle(const tk::Args& args);
  // The tree's command: the list's answer where the tree scrolls, the treeview's elsewhere.
  tk::Obj answer(const tk::Args& args);
  // Makes the rows in sight again; `pull` takes the tree's selection of them first.
  void refill(bool pull = true);
  void pull_selection();
  void scroll_by(long places);
  void move_focus(long places, bool extend);
  void press(const std::string& x, const std::string& y, const std::string& how);
  void resized(int height);
  std::size_t place_of(std::size_t row) const;
  void told();

  tk::Interp& interp_;
  std::string frame_, tree_, yscroll_, xscroll_, command_;
  std::string inner_;            // the treeview's own command, renamed
  std::string yscrollcommand_;   // what is told where the rows in sight stand
  std::shared_ptr<const VirtualListSource> source_;
  VirtualListOptions options_;
  std::vector<std::uint32_t> order_;  // source rows in the order shown
  std::vector<std::uint32_t> place_;  // each source row's place in order_, made on demand
  bool places_valid_ = false;
  std::vector<bool> selected_;
  std::vector<bool> checked_;
  std::optional<std::size_t> focus_;
  std::optional<std::size_t> anchor_;  // where a Shift selection extends from (a place)
  std::size_t top_ = 0;
  std::size_t pool_ = 20;
  std::vector<std::size_t> shown_;  // the source rows in sight, top first
  std::optional<std::size_t> sorted_column_;
  bool ascending_ = true;
  int row_height_ = 0;
};

}  // namespace tamberlo
