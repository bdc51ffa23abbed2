// Reading and writing desktop-widgets.json, and where a first window goes.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>

#include "support/temp_dir.h"
#include "widgets/desktop_widgets.h"

namespace nomlark::widgets {
namespace {

using nomlark::testing::read_file;
using nomlark::testing::TempDir;
using nomlark::testing::write_file;

struct PlaceCase {
  std::string kind;
  double width;
  double scale;
  platform::PhysicalPos expected;
};

TEST(WidgetPositionOn, PlacesCatAtTheRightEdgeAndTodayToItsLeft) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<PlaceCase> cases{
      {"cat", 1920, 1.0, {1726, 48}},
      {"today", 1920, 1.0, {1366, 48}},
      {"cat", 2560, 1.5, {2269, 72}},
      {"today", 2560, 1.5, {1729, 72}},
      {"cat", 1440, 1.0, {1246, 48}},
      // Fractions are cut toward zero, also below zero.
      {"cat", 1000, 1.25, {757, 60}},
      {"today", 300, 1.0, {-254, 48}},
      // Values beyond 32 bits saturate; a NaN becomes 0.
      {"cat", 1e12, 1.0, {std::numeric_limits<int32_t>::max(), 48}},
      {"today", -1e12, 1.0, {std::numeric_limits<int32_t>::min(), 48}},
      {"cat", 1920, nan, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(widget_position_on(c.kind, c.width, c.scale), c.expected)
        << c.kind << " on " << c.width << " at " << c.scale;
  }
}

struct FileCase {
  std::string name;
  std::string content;
  Positions expected;
};

TEST(LoadWidgetPositions, ReadsGoodFilesLenientlyAndTreatsAnyFaultAsEmpty) {
  const int32_t min = std::numeric_limits<int32_t>::min();
  const int32_t max = std::numeric_limits<int32_t>::max();
  const std::vector<FileCase> cases{
      {"objects", R"({"cat":{"x":830,"y":48},"today":{"x":470,"y":48}})", {{"cat", {830, 48}}, {"today", {470, 48}}}},
      {"pairs", R"({"cat":[1,-2],"today":[ 3 , 4 ]})", {{"cat", {1, -2}}, {"today", {3, 4}}}},
      {"unknown kind kept", R"({"dog":{"x":5,"y":6}})", {{"dog", {5, 6}}}},
      {"extra members ignored", R"({"cat":{"x":1,"y":2,"w":3}})", {{"cat", {1, 2}}}},
      {"32-bit limits", R"({"cat":{"x":-2147483648,"y":2147483647}})", {{"cat", {min, max}}}},
      {"whitespace around", " \n{}\n ", {}},
      {"empty object", "{}", {}},
      {"json array", "[1,2]", {}},
      {"not json", "cat at 1,2", {}},
      {"empty file", "", {}},
      {"trailing text", R"({"cat":[1,2]} x)", {}},
      {"x beyond 32 bits", R"({"cat":{"x":2147483648,"y":0}})", {}},
      {"y below 32 bits", R"({"cat":[0,-2147483649]})", {}},
      {"fraction", R"({"cat":{"x":1.5,"y":0}})", {}},
      {"string coordinate", R"({"cat":{"x":"1","y":0}})", {}},
      {"missing y", R"({"cat":{"x":1}})", {}},
      {"three numbers", R"({"cat":[1,2,3]})", {}},
      {"one bad member spoils all", R"({"cat":[1,2],"today":null})", {}},
      {"not utf-8", "{\"c\xff\":[1,2]}", {}},
      {"number beyond a double", R"({"cat":{"x":1e999999,"y":0}})", {}},
      {"negative number beyond a double", R"({"today":[0,-1e999999]})", {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "desktop-widgets.json", c.content);
    auto widgets = load_widget_positions(dir / "desktop-widgets.json", 47630);
    auto loaded = widgets->positions();
    ASSERT_TRUE(loaded.ok()) << c.name;
    EXPECT_EQ(*loaded, c.expected) << c.name;
  }
}

TEST(LoadWidgetPositions, MissingFileFolderInItsPlaceOrNoDataFolderGiveEmptyMap) {
  TempDir dir;
  std::filesystem::create_directories(dir / "desktop-widgets.json");
  for (const auto& file : std::vector<std::optional<std::filesystem::path>>{
           dir / "absent.json", dir / "desktop-widgets.json", std::nullopt}) {
    auto widgets = load_widget_positions(file, 47630);
    EXPECT_EQ(*widgets->positions(), Positions{}) << (file ? file->string() : "no folder");
    EXPECT_EQ(widgets->port(), 47630);
  }
}

TEST(SerializeWidgetPositions, WritesTheCompactFormThatReadsBack) {
  const Positions positions{{"cat", {830, 48}}, {"today", {-470, 48}}, {"dog", {0, 0}}};
  const std::string text = serialize_widget_positions(positions);
  EXPECT_EQ(text, R"({"cat":{"x":830,"y":48},"dog":{"x":0,"y":0},"today":{"x":-470,"y":48}})");
  EXPECT_EQ(*parse_widget_positions(text), positions);
}

TEST(PositionsFile, KeepsTheNewestSnapshotWhenAnOlderOneIsWrittenLate) {
  TempDir dir;
  PositionsFile file(dir / "deep" / "desktop-widgets.json");
  file.write(2, {{"cat", {2, 2}}});
  file.write(1, {{"cat", {1, 1}}});
  EXPECT_EQ(read_file(dir / "deep" / "desktop-widgets.json"), R"({"cat":{"x":2,"y":2}})");
  file.write(3, {{"cat", {3, 3}}});
  EXPECT_EQ(read_file(dir / "deep" / "desktop-widgets.json"), R"({"cat":{"x":3,"y":3}})");
  // The file is replaced by a rename; nothing else is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "deep"), std::filesystem::directory_iterator()), 1);
}

TEST(PositionsFile, WritesAndReadsBackInAUserFolderWithANonAsciiName) {
  TempDir dir;
  const auto path = dir.path() / u8"Usuário" / "AppData" / "desktop-widgets.json";
  PositionsFile file(path);
  file.write(1, {{"cat", {830, 48}}});
  EXPECT_EQ(*load_widget_positions(path, 47630)->positions(), (Positions{{"cat", {830, 48}}}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(PositionsFile, IgnoresFoldersThatCannotBeCreatedAndUnwritableTargets) {
  TempDir dir;
  write_file(dir / "blocker", "a file where the folder should be");
  PositionsFile blocked(dir / "blocker" / "desktop-widgets.json");
  blocked.write(1, {{"cat", {1, 1}}});
  EXPECT_EQ(read_file(dir / "blocker"), "a file where the folder should be");

  std::filesystem::create_directories(dir / "taken" / "desktop-widgets.json");
  PositionsFile taken(dir / "taken" / "desktop-widgets.json");
  taken.write(1, {{"cat", {1, 1}}});
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken" / "desktop-widgets.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "taken" / "desktop-widgets.json.tmp"));

  PositionsFile nowhere(std::nullopt);
  nowhere.write(1, {{"cat", {1, 1}}});
}

}  // namespace
}  // namespace nomlark::widgets
