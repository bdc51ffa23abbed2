#include "autostart/desktop_entry.h"

#include <gtest/gtest.h>

#include "autostart/run_entry.h"

namespace nomlark::autostart {
namespace {

TEST(DesktopEntry, NamesTheExecutableWithTheSignInArgumentAndReadsBackToIt) {
  const char* paths[] = {
      "/usr/bin/nomlark",
      "/home/ana/My Apps/nomlark",
      "/opt/100% \"quoted\" $HOME `tick` back\\slash/nomlark",
  };
  for (const char* path : paths) {
    const auto text = autostart_desktop_entry(path, "Nomlark", "com.zentiq.nomlark.desktop");
    const auto reading = read_desktop_entry(text);
    EXPECT_TRUE(reading.switched_on) << text;
    EXPECT_EQ(reading.program, std::optional<std::string>(path)) << text;
    EXPECT_NE(text.find(" --autostart\n"), std::string::npos) << text;
  }
  EXPECT_EQ(autostart_desktop_entry("/usr/bin/nomlark", "Nomlark", "com.zentiq.nomlark.desktop"),
            "[Desktop Entry]\nType=Application\nName=Nomlark\nExec=\"/usr/bin/nomlark\" --autostart\n"
            "Icon=com.zentiq.nomlark.desktop\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(desktop_entry_file_name("com.zentiq.nomlark.desktop"), "com.zentiq.nomlark.desktop.desktop");
}

struct ReadCase {
  const char* name;
  const char* text;
  bool on;
  std::optional<std::string> program;
};

TEST(DesktopEntry, ReadsWhatTheDesktopMakesOfAnEntry) {
  const ReadCase cases[] = {
      {"plain", "[Desktop Entry]\nExec=/usr/bin/nomlark --autostart\n", true, "/usr/bin/nomlark"},
      {"hidden by the desktop's settings", "[Desktop Entry]\nExec=/a/b\nHidden=true\n", false, "/a/b"},
      {"switched off in the desktop's settings", "[Desktop Entry]\nExec=/a/b\nX-GNOME-Autostart-enabled=false\n", false,
       "/a/b"},
      {"switched on again", "[Desktop Entry]\nExec=/a/b\nX-GNOME-Autostart-enabled=true\nHidden=false\n", true, "/a/b"},
      {"no Exec", "[Desktop Entry]\nName=Nomlark\n", false, std::nullopt},
      {"empty Exec", "[Desktop Entry]\nExec=\n", false, std::nullopt},
      {"unclosed quote", "[Desktop Entry]\nExec=\"/a b\n", false, std::nullopt},
      {"keys of another group do not count",
       "[Desktop Entry]\nExec=/a/b\n[Desktop Action x]\nHidden=true\nExec=/c\n", true, "/a/b"},
      {"no main group", "Exec=/a/b\n", false, std::nullopt},
      {"a repeated main group is not read twice", "[Desktop Entry]\nExec=/a/b\n[Desktop Entry]\nHidden=true\n", true,
       "/a/b"},
      {"comments, blanks and CRLF", "# made by hand\r\n\r\n[Desktop Entry]\r\n Exec = /a/b \r\n", true, "/a/b"},
      {"an escaped space", "[Desktop Entry]\nExec=\"/my\\sapps/x\"\n", true, "/my apps/x"},
      {"empty", "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto reading = read_desktop_entry(c.text);
    EXPECT_EQ(reading.switched_on, c.on) << c.name;
    EXPECT_EQ(reading.program, c.program) << c.name;
  }
}

TEST(RunEntry, QuotesTheExecutableAndAddsTheSignInArgument) {
  EXPECT_EQ(run_command(L"C:\\Users\\Ana Lee\\AppData\\Local\\Programs\\Nomlark\\nomlark.exe"),
            L"\"C:\\Users\\Ana Lee\\AppData\\Local\\Programs\\Nomlark\\nomlark.exe\" --autostart");
}

TEST(RunEntry, TaskManagersRecordSwitchesTheEntryOffOnlyWithItsLowestBitSet) {
  const struct {
    std::vector<std::uint8_t> value;
    bool approved;
  } cases[] = {
      {{}, true},
      {{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {{0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {{0x03, 0x5a, 0x1f, 0x33, 0x44, 0x21, 0xd9, 0x01, 0, 0, 0, 0}, false},
      {{0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {{0x01}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startup_approved(c.value), c.approved) << (c.value.empty() ? -1 : int(c.value[0]));
  }
}

}  // namespace
}  // namespace nomlark::autostart
