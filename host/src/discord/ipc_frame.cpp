#include "discord/ipc_frame.h"

namespace nomlark::discord {
namespace {

void put_u32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint32_t get_u32(const char* bytes) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

}  // namespace

std::string encode_frame(Opcode opcode, const Json& payload) {
  const std::string body = payload.dump();
  std::string out;
  out.reserve(kFrameHeaderSize + body.size());
  put_u32(out, static_cast<uint32_t>(opcode));
  put_u32(out, static_cast<uint32_t>(body.size()));
  out += body;
  return out;
}

Result<FrameHeader> decode_frame_header(const char (&bytes)[kFrameHeaderSize], uint32_t max_length) {
  const uint32_t opcode = get_u32(bytes);
  const uint32_t length = get_u32(bytes + 4);
  if (opcode > static_cast<uint32_t>(Opcode::Pong)) return Err{"unknown opcode " + std::to_string(opcode) + " from Discord"};
  if (length > max_length) {
    return Err{"frame of " + std::to_string(length) + " bytes from Discord exceeds the limit of " +
               std::to_string(max_length)};
  }
  return FrameHeader{static_cast<Opcode>(opcode), length};
}

Status write_frame(IpcTransport& transport, Opcode opcode, const Json& payload, Deadline deadline) {
  return transport.write_all(encode_frame(opcode, payload), deadline);
}

Result<Frame> read_frame(IpcTransport& transport, uint32_t max_length, Deadline deadline) {
  char head[kFrameHeaderSize];
  if (auto read = transport.read_exact(head, sizeof head, deadline); !read) return read.err();
  auto header = decode_frame_header(head, max_length);
  if (!header) return header.err();
  std::string body(header->length, '\0');
  if (auto read = transport.read_exact(body.data(), body.size(), deadline); !read) return read.err();
  auto payload = parse_json(body);
  if (!payload) return Err{"invalid frame from Discord: " + payload.error()};
  return Frame{header->opcode, std::move(*payload)};
}

}  // namespace nomlark::discord
