// What the Discord client sends, through the host's IPC client: the input is
// the byte stream the client reads during a handshake and one activity
// update. Every pong the host writes back is a well-formed frame.
#include <cstring>

#include "discord/ipc_client.h"
#include "discord/ipc_frame.h"
#include "fuzz_check.h"

using namespace nomlark;
using namespace nomlark::discord;

namespace {

class ScriptedTransport final : public IpcTransport {
 public:
  explicit ScriptedTransport(std::string_view incoming) : incoming_(incoming) {}

  Status write_all(std::string_view bytes, Deadline) override {
    FUZZ_CHECK(bytes.size() >= kFrameHeaderSize);
    char head[kFrameHeaderSize];
    std::memcpy(head, bytes.data(), sizeof head);
    const auto header = decode_frame_header(head, UINT32_MAX);
    FUZZ_CHECK(header && header->length == bytes.size() - kFrameHeaderSize);
    FUZZ_CHECK(parse_json(bytes.substr(kFrameHeaderSize)).ok());
    return {};
  }

  Status read_exact(char* out, size_t size, Deadline) override {
    if (size > incoming_.size()) return Err{"Discord closed the connection"};
    std::memcpy(out, incoming_.data(), size);
    incoming_.remove_prefix(size);
    return {};
  }

 private:
  std::string_view incoming_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view incoming = fuzz::as_text(data, size);
  IpcOptions options;
  options.open = [incoming]() -> Result<std::unique_ptr<IpcTransport>> {
    return std::unique_ptr<IpcTransport>(std::make_unique<ScriptedTransport>(incoming));
  };
  DiscordIpcClient client("1234", std::move(options));
  if (client.connect()) (void)client.set_activity({{"details", "Focusing"}});
  (void)client.close();
  return 0;
}
