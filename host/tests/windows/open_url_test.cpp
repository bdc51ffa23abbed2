// Links go through the real shell to the user's browser. Wine's shell hands
// https links to the Unix browser named in its registry; a recording script
// stands in for the browser there and writes down each argument it got.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/windows/windows_os.h"
#include "support/child_process.h"
#include "support/recorded_args.h"
#include "support/registry_override.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace nomlark::platform {
namespace {

using nomlark::testing::read_file;
using nomlark::testing::RegistryOverride;
using nomlark::testing::TempDir;
using nomlark::testing::tool_path;
using nomlark::testing::write_file;

// Wine's https handler starts the first Unix program of this list.
RegistryOverride wine_browser(const std::string& program) {
  return {HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", L"Browsers", program};
}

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

// Wine's handler itself rewrites some links the way its URL parser
// canonicalises them ("https://" gains a "/", a backtick becomes %60); these
// it leaves alone, so they must arrive as they were given.
TEST(OpenUrl, HandsTheBrowserExactlyTheUrlItWasGiven) {
  RecordingBrowser browser;
  const auto browser_list = wine_browser(browser.program());
  WindowsOs os;
  const std::vector<std::string> urls{
      "https://example.test/a?x=1&y=2&z",
      "https://example.test/with%20space/?q=%22quoted%22&s=it's",
      "https://example.test/$(touch%20pwned);rm%20-rf&x='y'#frag",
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
  const auto browser_list = wine_browser(browser.program());
  WindowsOs os;
  const std::string url = "https://example.test/release/1.0.3";
  ASSERT_TRUE(os.open_url(url).ok());
  ASSERT_TRUE(os.open_url(url).ok());
  EXPECT_EQ(browser.starts(2), (std::vector<std::string>{url + '\0', url + '\0'}));
}

// What the shell hands the registered https handler, before any browser
// reads it: a stand-in program registered as the handler records its
// command line's arguments.
TEST(OpenUrl, TheShellPassesTheUrlUnchangedToTheRegisteredHandler) {
  TempDir dir;
  const auto handler = dir / "handler.exe";
  std::filesystem::copy_file(NOMLARK_RECORD_ARGS_EXE, handler);
  const RegistryOverride registered(HKEY_CLASSES_ROOT, L"https\\shell\\open\\command", nullptr,
                                    "\"" + handler.string() + "\" \"%1\"");
  WindowsOs os;
  for (const std::string url : {"https://", "https://example.test/`id`|cat>x&y=%22z%22"}) {
    SCOPED_TRACE(url);
    std::filesystem::remove(std::filesystem::path(handler) += ".args");
    ASSERT_TRUE(os.open_url(url).ok());
    EXPECT_EQ(testing::wait_for_recorded_args(handler), url + "\n");
  }
}

TEST(OpenUrl, ASchemeWithoutAHandlerIsAnError) {
  WindowsOs os;
  const auto opened = os.open_url("nomlark-no-such-scheme://x");
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().starts_with("no handler for the URL: ")) << opened.error();
}

}  // namespace
}  // namespace nomlark::platform
