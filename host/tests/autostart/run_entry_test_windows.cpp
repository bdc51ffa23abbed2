#include <windows.h>

#include <gtest/gtest.h>

#include "autostart/autostart.h"
#include "autostart/run_entry.h"

namespace nomlark::autostart {
namespace {

constexpr char kName[] = "com.zentiq.nomlark.desktop.autostart-test";
constexpr wchar_t kWideName[] = L"com.zentiq.nomlark.desktop.autostart-test";

std::optional<std::wstring> run_value() {
  wchar_t value[2048];
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kWideName, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(value);
}

bool approved_record_present() {
  DWORD size = 0;
  return RegGetValueW(HKEY_CURRENT_USER, kStartupApprovedKey, kWideName, RRF_RT_REG_BINARY, nullptr, nullptr,
                      &size) == ERROR_SUCCESS;
}

void task_manager_sets(std::uint8_t first) {
  const BYTE record[12] = {first, 0x5a, 0x1f, 0x33, 0x44, 0x21, 0xd9, 0x01, 0, 0, 0, 0};
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKey, kWideName, REG_BINARY, record, sizeof record),
            ERROR_SUCCESS);
}

std::wstring this_program() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, n);
}

TEST(RunEntry, TheItemWritesReadsAndRemovesThePerUserRunEntry) {
  auto autostart = make_autostart(kName, "Nomlark");
  ASSERT_TRUE(autostart->set_enabled(false));
  EXPECT_EQ(autostart->enabled().value(), false);

  ASSERT_TRUE(autostart->set_enabled(true));
  EXPECT_EQ(run_value(), L"\"" + this_program() + L"\" --autostart");
  EXPECT_EQ(autostart->enabled().value(), true);

  ASSERT_TRUE(autostart->set_enabled(false));
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_EQ(autostart->enabled().value(), false);
}

TEST(RunEntry, DisabledInTaskManagerShowsUncheckedAndCheckingEnablesIt) {
  auto autostart = make_autostart(kName, "Nomlark");
  ASSERT_TRUE(autostart->set_enabled(true));
  task_manager_sets(0x03);
  EXPECT_EQ(autostart->enabled().value(), false);
  task_manager_sets(0x02);
  EXPECT_EQ(autostart->enabled().value(), true);

  task_manager_sets(0x03);
  ASSERT_TRUE(autostart->set_enabled(true));
  EXPECT_FALSE(approved_record_present());
  EXPECT_EQ(autostart->enabled().value(), true);

  task_manager_sets(0x03);
  ASSERT_TRUE(autostart->set_enabled(false));
  EXPECT_FALSE(approved_record_present());
  EXPECT_EQ(run_value(), std::nullopt);
}

}  // namespace
}  // namespace nomlark::autostart
