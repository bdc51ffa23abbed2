#pragma once
// The Windows transport: the Discord client serves \\.\pipe\discord-ipc-0 .. 9.

#include <string>
#include <vector>

#include "discord/ipc_transport.h"

namespace nomlark::discord {

// Connects to the pipe `name` when it is served by a process of this user.
Result<std::unique_ptr<IpcTransport>> connect_named_pipe(const std::wstring& name);

// The first of `names` that accepts a connection.
Result<std::unique_ptr<IpcTransport>> open_first_pipe(const std::vector<std::wstring>& names);

}  // namespace nomlark::discord
