/*
 * Checks pure Win32 helpers with fixed inputs and exact expected results. It covers UTF-8 to
 * UTF-16 tray tooltip conversion with a 127-unit cap, accelerator parsing into modifier flags, a
 * virtual key and display text, menu label escaping, and logical-to-physical size conversion at a
 * given DPI. No window is opened, so the expected values alone record the truncation and rounding
 * rules.
 */
#include <gtest/gtest.h>

#include "platform/windows/dpi.h"
#include "platform/windows/menu_text.h"
#include "platform/windows/tray_tooltip.h"

namespace nomlark::platform {
namespace {

TEST(TrayTooltip, ShortTextsStayWholeAndLongOnesStopAt127UnitsOnACharacter) {
  EXPECT_EQ(tray_tooltip_text("Focus 12:34"), L"Focus 12:34");
  EXPECT_EQ(tray_tooltip_text(""), L"");
  EXPECT_EQ(tray_tooltip_text("caf\xc3\xa9"), L"caf\u00e9");

  const std::string a127(127, 'a');
  EXPECT_EQ(tray_tooltip_text(a127), std::wstring(127, L'a'));
  // 128 ASCII units are cut to exactly 127, with no ellipsis or other mark added for the loss.
  EXPECT_EQ(tray_tooltip_text(a127 + "b"), std::wstring(127, L'a'));

  // U+1F431 is two UTF-16 units: at units 126-127 it would be cut in half,
  // so it goes whole.
  const std::string cat = "\xf0\x9f\x90\xb1";
  // 126 ASCII units plus a surrogate pair would need 128, so the whole pair is dropped and the
  // result is one unit short of the cap.
  const std::wstring kept = tray_tooltip_text(std::string(126, 'a') + cat);
  EXPECT_EQ(kept, std::wstring(126, L'a'));
  // At units 125-126 it fits.
  const std::wstring fits = tray_tooltip_text(std::string(125, 'a') + cat + "zz");
  ASSERT_EQ(fits.size(), 127u);
  EXPECT_EQ(fits.substr(125), std::wstring(L"\xD83D\xDC31"));

  // A character outside the basic plane is never split even in a long run of them.
  std::string cats;
  for (int i = 0; i < 100; ++i) cats += cat;
  const std::wstring cut = tray_tooltip_text(cats);
  // 100 cats take 200 units. The first 63 pairs fill units 0-125, and the 64th would need units
  // 126-127, which overruns 127. The result stops at 126 with a low surrogate last.
  EXPECT_EQ(cut.size(), 126u);
  EXPECT_TRUE(cut.back() >= 0xDC00 && cut.back() <= 0xDFFF);
}

TEST(TrayTooltip, InvalidUtf8BecomesReplacementCharacters) {
  // The lone 0xFF byte becomes one U+FFFD, and the valid bytes on either side survive.
  const std::wstring text = tray_tooltip_text("a\xff" "b");
  EXPECT_EQ(text, L"a\uFFFDb");
}

TEST(MenuText, AcceleratorsParseToVirtualKeysWithModifiers) {
  struct Case {
    std::string text;
    std::optional<Accelerator> expected;
  };
  // CmdOrCtrl and CommandOrControl both map to FCONTROL and display as Ctrl. A lower-case letter
  // becomes its upper-case virtual key. Function keys above F24, unknown modifiers, named keys
  // such as Plus and an empty key all give nullopt.
  const Case cases[] = {
      {"CmdOrCtrl+Q", Accelerator{FCONTROL, 'Q', "Ctrl+Q"}},
      {"CommandOrControl+w", Accelerator{FCONTROL, 'W', "Ctrl+W"}},
      {"Ctrl+Shift+F5", Accelerator{FCONTROL | FSHIFT, VK_F5, "Ctrl+Shift+F5"}},
      {"Alt+1", Accelerator{FALT, '1', "Alt+1"}},
      {"F12", Accelerator{0, VK_F12, "F12"}},
      {"Ctrl+F25", std::nullopt},
      {"Hyper+Q", std::nullopt},
      {"Ctrl+Plus", std::nullopt},
      {"Ctrl+", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_accelerator(c.text), c.expected) << c.text;
}

TEST(MenuText, AmpersandsStayLiteralAndTheAcceleratorFollowsATab) {
  // Win32 menus show text after a tab at the right edge, and a single ampersand marks a mnemonic.
  // Each ampersand is therefore doubled to show literally.
  EXPECT_EQ(menu_item_text("Close to bar", parse_accelerator("CmdOrCtrl+Q")), "Close to bar\tCtrl+Q");
  EXPECT_EQ(menu_item_text("Q&A", std::nullopt), "Q&&A");
  EXPECT_EQ(menu_item_text("&&", std::nullopt), "&&&&");
}

TEST(Dpi, LogicalSizesScaleWithTheMonitorAndRoundToThePixel) {
  // Physical size is logical size times dpi over 96. At 144 DPI, 440 gives 660; at 120 DPI, 840
  // gives 1050; at 168 DPI, 170 gives 297.5, which becomes 298.
  EXPECT_EQ(logical_to_physical(440, 96), 440);
  EXPECT_EQ(logical_to_physical(440, 144), 660);
  EXPECT_EQ(logical_to_physical(840, 120), 1050);
  EXPECT_EQ(logical_to_physical(170, 168), 298);  // 297.5 rounds up
  EXPECT_EQ(logical_to_physical(344, 192), 688);
  EXPECT_DOUBLE_EQ(scale_factor(144), 1.5);
}

}  // namespace
}  // namespace nomlark::platform
