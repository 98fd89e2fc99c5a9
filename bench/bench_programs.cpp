// The Manage Programs page built for 2,000 installed programs (inventory read from an
// in-memory registry, rows, layout), against 2,000 plain ttk check buttons packed in a bare
// interpreter in the same run; and the inventory read alone, per registry key.
// Needs a display (scripts/dev bench runs it under Xvfb).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_app.h"
#include "bench/bench_support.h"
#include "support/memory_registry.h"
#include "tk/dialogs.h"
#include "tk/tk.h"
#include "ui/manage_programs.h"
#include "ui/theme.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::RegistryRoot;
using platform::RegistryView;

constexpr int kPrograms = 2000;
constexpr int kRounds = 7;
constexpr int kInventoryRounds = 21;

std::string number(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", i);
  return text;
}

// Programs spread over the four views, with the values a real entry carries.
std::shared_ptr<test_support::MemoryRegistry> make_registry() {
  auto registry = std::make_shared<test_support::MemoryRegistry>();
  const RegistryRoot roots[] = {RegistryRoot::local_machine, RegistryRoot::current_user};
  const RegistryView views[] = {RegistryView::view64, RegistryView::view32};
  for (int i = 0; i < kPrograms; ++i) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely about "{" + std::string.
    std::string id(1, '{');
    id += number(i);
    id += "-5A1B-4C2D-9E3F-";
    id += number(kPrograms - i);
    id += '}';
    auto& key = registry->program(roots[i % 4 / 2], views[i % 2], id, "Program " + number(i),
                                  "MsiExec.exe /X" + id, "Publisher " + std::to_string(i % 50),
                                  "1." + std::to_string(i % 10) + "." + std::to_string(i));
    if (i % 3 == 0) key.set("QuietUninstallString", "MsiExec.exe /qn /X" + id);
    key.set("InstallLocation", "C:\\Program Files\\Program " + number(i));
    key.set("EstimatedSize", "", platform::RegistryValueType::other);
  }
  return registry;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

std::size_t count_class(tk::Interp& interp, const std::string& widget, const char* cls) {
  std::size_t count = interp.call({"winfo", "class", widget}) == cls ? 1 : 0;
  for (const auto& child : interp.call_list({"winfo", "children", widget}))
    count += count_class(interp, child, cls);
  return count;
}

// The page, from the builder's call until its layout is computed.
double build_page(tk::Interp& interp, tamberlo::AppContext& context,
                  const std::shared_ptr<test_support::MemoryRegistry>& registry,
                  const tamberlo::Widget& log, std::size_t* rows = nullptr) {
  const std::string frame = interp.child_path(".");
  interp.call({"frame", frame, "-background", tamberlo::theme::BACKGROUND});
  interp.call({"pack", frame, "-fill", "both", "-expand", 1});
  const auto start = Clock::now();
  tamberlo::_build_manage_programs(tamberlo::Widget{&interp, frame}, log, context, registry);
  interp.call({"update", "idletasks"});
  const double elapsed = ms(Clock::now() - start);
  if (rows) *rows = count_class(interp, frame, "TCheckbutton");
  interp.call({"destroy", frame});
  interp.update();
  return elapsed;
}

// The same number of plain check buttons, with labels of the same length, packed the same way.
double build_reference(tk::Interp& bare) {
  const auto start = Clock::now();
  bare.eval_fixed(R"tcl(
    frame .f
    pack .f -fill both -expand 1
    for {set i 0} {$i < 2000} {incr i} {
      ttk::checkbutton .f.c$i -text [format "Program %04d (1.%d.%d) - Publisher %d" \
          $i [expr {$i % 10}] $i [expr {$i % 50}]]
      pack .f.c$i -anchor w -padx 20 -pady 4
    }
    update idletasks
  )tcl");
  const double elapsed = ms(Clock::now() - start);
  bare.call({"destroy", ".f"});
  bare.update();
  return elapsed;
}

}  // namespace

int main() {
  try {
    auto registry = make_registry();

    std::vector<double> inventory;
    std::size_t listed = 0;
    for (int round = 0; round < kInventoryRounds; ++round) {
      const auto start = Clock::now();
      listed = tamberlo::get_installed_programs(*registry).size();
      inventory.push_back(ms(Clock::now() - start));
    }
    if (listed != static_cast<std::size_t>(kPrograms) || registry->still_open() != 0) {
      std::fprintf(stderr, "bench_programs: the inventory read %zu programs\n", listed);
      return 1;
    }

    tk::Interp app;
    tamberlo::theme::apply(app);
    app.call({"wm", "geometry", ".", "1120x760"});
    tk::TkDialogs dialogs(app, ".");
    bench::BenchApp context(app, dialogs);
    const tamberlo::Widget log{&app, ".log"};
    app.call({"text", log.path});
    tk::Interp bare;
    bare.call({"wm", "geometry", ".", "1120x760"});

    // One round each to warm up, then alternating rounds.
    std::size_t rows = 0;
    build_page(app, context, registry, log, &rows);
    if (rows != static_cast<std::size_t>(kPrograms)) {
      std::fprintf(stderr, "bench_programs: the page shows %zu rows\n", rows);
      return 1;
    }
    build_reference(bare);
    const auto pairs = bench::alternate(
        kRounds, [&] { return build_page(app, context, registry, log); },
        [&] { return build_reference(bare); });

    const double inventory_ms = bench::median(inventory);
    std::printf("programs page: %d rows, against %d plain ttk check buttons in a bare "
                "interpreter\n",
                kPrograms, kPrograms);
    bench::print_pairs("programs page", "page", "bare ttk", pairs, 1.3, 1, "ms");
    std::printf("program inventory: %d keys in %.2f ms, %.2f us per key (median of %d)\n",
                kPrograms, inventory_ms, inventory_ms * 1000.0 / kPrograms, kInventoryRounds);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_programs: %s\n", error.what());
    return 1;
  }
}
