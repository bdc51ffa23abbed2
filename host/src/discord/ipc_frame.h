#pragma once
// Frames of the Discord client's local RPC: opcode and payload length as
// little-endian 32-bit numbers, then that many bytes of JSON.

#include <cstdint>
#include <string>

#include "core/json_read.h"
#include "core/result.h"
#include "discord/ipc_transport.h"

namespace nomlark::discord {

enum class Opcode : uint32_t { Handshake = 0, Frame = 1, Close = 2, Ping = 3, Pong = 4 };

struct Frame {
  Opcode opcode = Opcode::Frame;
  Json payload;
};

inline constexpr size_t kFrameHeaderSize = 8;
// Far above any answer Discord gives, low enough that a bad peer cannot make
// the host allocate much.
inline constexpr uint32_t kMaxFrameSize = 64 * 1024;

std::string encode_frame(Opcode opcode, const Json& payload);

struct FrameHeader {
  Opcode opcode;
  uint32_t length;
};
// Checks the opcode and the length limit before any payload is read.
Result<FrameHeader> decode_frame_header(const char (&bytes)[kFrameHeaderSize], uint32_t max_length);

Status write_frame(IpcTransport& transport, Opcode opcode, const Json& payload, Deadline deadline);
Result<Frame> read_frame(IpcTransport& transport, uint32_t max_length, Deadline deadline);

}  // namespace nomlark::discord
