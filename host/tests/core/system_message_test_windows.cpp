// The system's text for an error code: UTF-8, without Windows' closing
// period and line break, from a DLL's own table when one is named.
#include <gtest/gtest.h>
#include <windows.h>

#include "core/system_message.h"

namespace nomlark {
namespace {

// Codes whose text Wine has as well (it has none for Winsock's or WinHTTP's).
TEST(SystemMessage, TheSystemsTextTrimmedOrTheFallback) {
  for (const unsigned long code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_PIPE_BUSY}) {
    const std::string text = system_message(code, "none");
    EXPECT_NE(text, "none") << code;
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
  EXPECT_EQ(system_message(0x2FFFFFFFul, "none"), "none");
  EXPECT_EQ(system_message(0x2FFFFFFFul), "unknown error");
  // A module that is not loaded adds nothing.
  EXPECT_EQ(system_message(0x2FFFFFFFul, "none", L"no-such-module.dll"), "none");
}

}  // namespace
}  // namespace nomlark
