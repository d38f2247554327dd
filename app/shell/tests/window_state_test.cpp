/*
 * Checks that a window state comes back unchanged from the file it was saved to, and that
 * load_window_state turns down text it cannot use. The second test writes its texts one after the
 * other to the same temporary file and compares the whole state, so a dropped place or a flag read
 * as off shows as well.
 */
#include "app/shell/window_state/window_state.h"

#include <gtest/gtest.h>

#include "core/tests/support/temp_dir.h"

namespace tamberol::launcher::shell {
namespace {

TEST(WindowState, RoundTripsInTheUsersConfigurationFolder) {
  testing::TempDir tmp;
  auto file = window_state_file(tmp.path());
  EXPECT_EQ(file, tmp.path() / "com.tamberolvx.launcher" / ".window-state.json");
  EXPECT_FALSE(load_window_state(file).has_value());
  // The negative x must survive: a window can lie partly off the left edge of the screen.
  WindowState state{1300, 850, -20, 40, true, false};
  ASSERT_TRUE(save_window_state(file, state).has_value());
  EXPECT_EQ(load_window_state(file), state);
}

TEST(WindowState, UnusableFilesAreIgnored) {
  struct Case {
    const char* text;
    std::optional<WindowState> expected;
  };
  // 1200.5 fails as no integer, and 99999999999 is refused rather than cut down to an int.
  const Case cases[] = {
      {"not json", std::nullopt},
      {"[1200, 800]", std::nullopt},
      {R"({"height": 800})", std::nullopt},
      {R"({"width": 0, "height": 800})", std::nullopt},
      {R"({"width": 1200.5, "height": 800})", std::nullopt},
      {R"({"width": 99999999999, "height": 800})", std::nullopt},
      // A place needs both coordinates; flags that are no booleans count as off.
      {R"({"width": 1000, "height": 760, "x": 10, "maximized": "yes"})", WindowState{1000, 760, std::nullopt, std::nullopt, false, false}},
      {R"({"width": 1000, "height": 760, "x": 10, "y": 20, "fullscreen": true, "visible": true})",
       WindowState{1000, 760, 10, 20, false, true}},
  };
  testing::TempDir tmp;
  auto file = tmp.path() / "state.json";
  for (const Case& c : cases) {
    testing::write_text(file, c.text);
    EXPECT_EQ(load_window_state(file), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tamberol::launcher::shell
