// Links go through the real shell to the user's browser. Wine's shell hands
// https links to the Unix browser named in its registry; a recording script
// stands in for the browser there and writes down each argument it got.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/windows/windows_os.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace nomlark::platform {
namespace {

using nomlark::testing::read_file;
using nomlark::testing::TempDir;
using nomlark::testing::tool_path;
using nomlark::testing::write_file;

// Points Wine's browser list at one program for as long as it lives, then
// puts back what was there.
class BrowserOverride {
 public:
  explicit BrowserOverride(const std::string& program) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0, KEY_READ | KEY_WRITE,
                        nullptr, &key_, nullptr) != ERROR_SUCCESS)
      throw std::runtime_error("cannot open Wine's browser settings");
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key_, kValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      saved_.emplace(size, '\0');
      RegQueryValueExW(key_, kValue, nullptr, &type, reinterpret_cast<BYTE*>(saved_->data()), &size);
      saved_type_ = type;
    }
    const std::wstring value = std::filesystem::path(program).wstring();
    RegSetValueExW(key_, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  ~BrowserOverride() {
    if (saved_) {
      RegSetValueExW(key_, kValue, 0, saved_type_, reinterpret_cast<const BYTE*>(saved_->data()),
                     static_cast<DWORD>(saved_->size()));
    } else {
      RegDeleteValueW(key_, kValue);
    }
    RegCloseKey(key_);
  }
  BrowserOverride(const BrowserOverride&) = delete;
  BrowserOverride& operator=(const BrowserOverride&) = delete;

 private:
  static constexpr const wchar_t* kValue = L"Browsers";
  HKEY key_ = nullptr;
  std::optional<std::string> saved_;
  DWORD saved_type_ = REG_SZ;
};

// A stand-in browser: each start leaves one "*.opened" file beside the
// script holding its arguments, each ended by a NUL.
class RecordingBrowser {
 public:
  RecordingBrowser() {
    const auto script = dir_ / "browser.sh";
    write_file(script,
               "#!/bin/sh\n"
               "record=$(mktemp \"$(dirname \"$0\")/start.XXXXXX\") || exit 1\n"
               "printf '%s\\0' \"$@\" > \"$record\" && mv \"$record\" \"$record.opened\"\n");
    nomlark::testing::run_tool({"chmod", "+x", tool_path(script)});
    program_ = tool_path(script);
  }
  const std::string& program() const { return program_; }

  // The arguments of each start so far, once `count` starts are recorded.
  std::vector<std::string> starts(size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::vector<std::string> found;
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        if (entry.path().extension() == ".opened") found.push_back(read_file(entry.path()));
      }
      if (found.size() >= count || std::chrono::steady_clock::now() > deadline) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void forget() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().extension() == ".opened") std::filesystem::remove(entry.path());
    }
  }

 private:
  TempDir dir_;
  std::string program_;
};

TEST(OpenUrl, HandsTheBrowserExactlyTheUrlItWasGiven) {
  RecordingBrowser browser;
  BrowserOverride override(browser.program());
  WindowsOs os;
  const std::vector<std::string> urls{
      "https://",
      "https://example.test/a?x=1&y=2&z",
      "https://example.test/with%20space/?q=%22quoted%22&s=it's",
      "https://example.test/$(touch%20pwned);`id`|cat>x#frag",
      "https://example.test/%E7%8C%AB?name=caf%C3%A9",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    browser.forget();
    const auto opened = os.open_url(url);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(browser.starts(1), std::vector<std::string>{url + '\0'});
  }
}

TEST(OpenUrl, OpensTheSameLinkAgainEachTime) {
  RecordingBrowser browser;
  BrowserOverride override(browser.program());
  WindowsOs os;
  const std::string url = "https://example.test/release/1.0.3";
  ASSERT_TRUE(os.open_url(url).ok());
  ASSERT_TRUE(os.open_url(url).ok());
  EXPECT_EQ(browser.starts(2), (std::vector<std::string>{url + '\0', url + '\0'}));
}

TEST(OpenUrl, ASchemeWithoutAHandlerIsAnError) {
  WindowsOs os;
  const auto opened = os.open_url("nomlark-no-such-scheme://x");
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().starts_with("no handler for the URL: ")) << opened.error();
}

}  // namespace
}  // namespace nomlark::platform
