#pragma once
// Clients of the real IPC code talking to fakes at endpoints of the test's own.

#include <gtest/gtest.h>

#include "discord/ipc_client.h"
#include "fake_discord.h"

namespace nomlark::discord {

class IpcClient : public ::testing::Test {
 protected:
  std::string endpoint(int i = 0) const { return endpoints.name(i); }
  DiscordIpcClient client(const std::string& id = "1234") {
    // Long enough that a busy machine never turns a good answer into a time-out.
    return DiscordIpcClient(id, {endpoints.opener(), std::chrono::seconds(1)});
  }

  testing::IpcEndpoints endpoints;
};

}  // namespace nomlark::discord
