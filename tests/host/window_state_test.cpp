/*
 * Checks the text form of a window's saved geometry and the files that keep it. Decoding judges
 * the size first and then each coordinate by itself, encoding writes one fixed form, and saving
 * and loading join the two through a path made from the window's label. A record that is missing
 * or unusable comes back as an empty optional, not as an error.
 */
#include "host/window_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/temp_dir.h"

namespace kavelo::host {
namespace {

using test::ScopedEnv;
using test::TempDir;

struct DecodeCase {
  const char* name;
  std::string text;
  // Empty when the text must be rejected as a whole.
  std::optional<WindowState> expected;
};

TEST(WindowStateDecode, AppliesTheReadingRules) {
  const std::optional<WindowState> none;
  const DecodeCase cases[] = {
      {"full record", R"({"h":720.0,"w":1040.0,"x":10.5,"y":20.0})",
       WindowState{1040, 720, 10.5, 20}},
      {"integers", R"({"w":1040,"h":720})", WindowState{1040, 720, {}, {}}},
      {"smallest size kept", R"({"w":400,"h":300})", WindowState{400, 300, {}, {}}},
      {"399 wide, position dropped too", R"({"w":399,"h":720,"x":1,"y":2})", none},
      {"299 high", R"({"w":1040,"h":299.99})", none},
      {"no y", R"({"w":800,"h":600,"x":5})", WindowState{800, 600, 5, {}}},
      {"negative x", R"({"w":800,"h":600,"x":-1200,"y":40})", WindowState{800, 600, -1200, 40}},
      {"non-numeric x", R"({"w":800,"h":600,"x":"10","y":20})", WindowState{800, 600, {}, 20}},
      {"null position", R"({"w":800,"h":600,"x":null,"y":null})", WindowState{800, 600, {}, {}}},
      {"w and h as strings", R"({"w":"1040","h":"720"})", none},
      {"missing h", R"({"w":1040})", none},
      {"h written as null", R"({"h":null,"w":1040.0})", none},
      {"not JSON", "w=1040 h=720", none},
      {"truncated write", R"({"h":720.0,"w":10)", none},
      {"empty file", "", none},
      {"an array", "[1040,720]", none},
      {"a number", "1040", none},
      {"invalid UTF-8", "{\"w\":800,\"h\":600,\"t\":\"\xff\"}", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto state = decode_window_state(c.text);
    // Once both sides are known to agree, expected can be dereferenced safely below whenever state
    // has a value.
    ASSERT_EQ(state.has_value(), c.expected.has_value());
    if (!state) continue;
    EXPECT_EQ(state->w, c.expected->w);
    EXPECT_EQ(state->h, c.expected->h);
    // Compares optionals, so an absent coordinate matches only an absent one and not a zero.
    EXPECT_EQ(state->x, c.expected->x);
    EXPECT_EQ(state->y, c.expected->y);
  }
}

// Zero is a real coordinate and counts. A missing x or a boolean y does not, and one coordinate
// alone is no position.
TEST(WindowStateDecode, PositionCountsOnlyWithBothCoordinates) {
  EXPECT_TRUE(decode_window_state(R"({"w":800,"h":600,"x":0,"y":0})")->has_position());
  EXPECT_FALSE(decode_window_state(R"({"w":800,"h":600,"y":0})")->has_position());
  EXPECT_FALSE(decode_window_state(R"({"w":800,"h":600,"x":0,"y":true})")->has_position());
}

// Numbers are written with just the digits needed to read them back, so 0.1 + 0.2 shows its last
// digit. 1e15 is written out and 1e16 gets an exponent; at the small end 0.00001 is written out
// and 1e-7 is not. A value that is not finite becomes null, while an absent coordinate has no key.
TEST(WindowStateEncode, WritesTheExactForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    WindowState state;
    std::string text;
  } cases[] = {
      // 1560 by 1080 physical pixels at scale 1.5.
      {{1560 / 1.5, 1080 / 1.5, {}, {}}, R"({"h":720.0,"w":1040.0})"},
      {{1040.5, 720.25, -300 / 1.5, 50 / 1.5},
       R"({"h":720.25,"w":1040.5,"x":-200.0,"y":33.333333333333336})"},
      {{800, 600, 0.1 + 0.2, -0.0}, R"({"h":600.0,"w":800.0,"x":0.30000000000000004,"y":-0.0})"},
      {{1e16, 1e-7, 123456789012345678.0, 1.5e-300},
       R"({"h":1e-7,"w":1e16,"x":1.2345678901234568e17,"y":1.5e-300})"},
      {{1e15, 0.00001, 0.000123, 100000},
       R"({"h":0.00001,"w":1000000000000000.0,"x":0.000123,"y":100000.0})"},
      {{nan, inf, -inf, {}}, R"({"h":null,"w":null,"x":null})"},
      {{800, 600, 7, {}}, R"({"h":600.0,"w":800.0,"x":7.0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_window_state(c.state), c.text);
  }
}

// The values include the smallest and largest positive doubles, and fractions without an exact
// binary form. They are compared for equality, since a rounding error would add up over repeated
// saving and loading.
TEST(WindowStateEncode, EveryFiniteValueReadsBackExactly) {
  for (double v : {1040.0, 1040.5, 0.1 + 0.2, 1.0 / 3, -2.0 / 3, 1e16, 9007199254740993.0, 1e21,
                   5e-324, 1.7976931348623157e308, 4.35, 1234.5678e-12}) {
    SCOPED_TRACE(v);
    // The values go into the position because it has no lower limit; the fixed size keeps the
    // record acceptable.
    const auto back = decode_window_state(encode_window_state({1040, 720, v, -v}));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->x, v);
    EXPECT_EQ(*back->y, -v);
  }
}

// A NaN width is written as null, which is no number when read, so such a record is rejected as a
// whole.
TEST(WindowStateEncode, NonFiniteSizeFailsTheReadingRules) {
  EXPECT_FALSE(decode_window_state(
      encode_window_state({std::numeric_limits<double>::quiet_NaN(), 720, {}, {}})));
}

class WindowStateFiles : public ::testing::Test {
 protected:
  // Must come before xdg, which takes its path.
  TempDir data;
  ScopedEnv xdg{"XDG_DATA_HOME", data.path().string()};
};

// Asking for the path is enough to create the folder, so a save can write straight away.
TEST_F(WindowStateFiles, PathIsPerLabelAndCreatesTheFolder) {
  const auto path = window_state_path("main");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, data.path() / "kavelo" / "main-window.json");
  EXPECT_TRUE(std::filesystem::is_directory(data.path() / "kavelo"));
  EXPECT_EQ(*window_state_path("inkrider"), data.path() / "kavelo" / "inkrider-window.json");
}

TEST_F(WindowStateFiles, SaveWritesTheRecordAndLoadReadsIt) {
  save_window_state("main", {1040, 720, -12.5, 30});
  const auto file = data.path() / "kavelo" / "main-window.json";
  EXPECT_EQ(test::read_file(file), R"({"h":720.0,"w":1040.0,"x":-12.5,"y":30.0})");

  // A shorter record over a longer one leaves nothing of the old text behind.
  save_window_state("main", {800, 600, {}, {}});
  EXPECT_EQ(test::read_file(file), R"({"h":600.0,"w":800.0})");
  const auto loaded = load_window_state("main");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->w, 800);
  EXPECT_FALSE(loaded->has_position());

  // Each label has its own file.
  EXPECT_FALSE(load_window_state("inkrider"));
}

TEST_F(WindowStateFiles, DamagedFileCountsAsAbsentAndIsReplaced) {
  const auto file = data.path() / "kavelo" / "main-window.json";
  // This is valid JSON but not an object, so loading treats it like a missing file.
  test::write_file(file, "[1040,720]");
  EXPECT_FALSE(load_window_state("main"));
  save_window_state("main", {1040, 720, {}, {}});
  EXPECT_TRUE(load_window_state("main"));
}

// The variables are set in inner blocks, so the first pair has gone out of scope before the second
// is set.
TEST(WindowStateFolder, FallsBackToHomeAndHasNoPathWithoutOne) {
  TempDir home;
  {
    // A relative folder is passed over, and the path is built from HOME instead.
    ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
    ScopedEnv home_env("HOME", home.path().string());
    EXPECT_EQ(*window_state_path("main"),
              home.path() / ".local" / "share" / "kavelo" / "main-window.json");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "");
    ScopedEnv home_env("HOME", "");
    // With no folder to be had from either variable there is no path, and loading reports no
    // state.
    EXPECT_FALSE(window_state_path("main"));
    EXPECT_FALSE(load_window_state("main"));
    save_window_state("main", {1040, 720, {}, {}});  // nothing to write to; must not fail
  }
}

}  // namespace
}  // namespace kavelo::host
