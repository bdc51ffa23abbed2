// Writes each fuzz target's seeds into the build folder: inputs the host's
// tests use, the tests' fixture web build and the built-in key, real
// signatures under a key made here, inputs nested far deeper than any reader
// accepts, and flat ones as large as the reader's real size limit. Beside
// each target's folder, <target>.max_len holds the largest input the target
// is run with: that limit where the reader has one.
// Usage: make_seeds <fixture web folder> <keys folder> <out folder>
#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "discord/ipc_frame.h"
#include "native_update/updater.h"
#include "ota/ota.h"
#include "platform/bridge/page_message.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string deep_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string deep_objects(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += R"({"a":)";
  out += "1";
  out += std::string(depth, '}');
  return out;
}

// `head`, then objects side by side ("[{},{},...]"), then `tail`: `size`
// bytes in all, the kind of text whose reading once took time in its square.
std::string flat(const std::string& head, std::size_t size, const std::string& tail = "") {
  std::string out = head + "[{}";
  while (out.size() + 3 + 1 + tail.size() <= size) out += ",{}";
  out += std::string(size - out.size() - 1 - tail.size(), ' ');
  return out + "]" + tail;
}

std::string frame(uint32_t opcode, const std::string& body) {
  std::string out;
  for (const uint32_t value : {opcode, static_cast<uint32_t>(body.size())})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  return out + body;
}

// A minisign key text, and the signature text of `file` under it with the
// file itself signed ("Ed") or its BLAKE2b-512 hash ("ED").
struct MinisignSample {
  std::string key_text, legacy_signature_text, hashed_signature_text;
};

std::string base64(const std::string& bytes);

MinisignSample minisign_sample(const std::string& file) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  const std::string key_id = "\x01\x23\x45\x67\x89\xab\xcd\xef";
  const auto sign = [&](const std::string& bytes) {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk);
    return signature;
  };
  const auto signature_text = [&](const std::string& algorithm, const std::string& covered) {
    const std::string signature = sign(covered);
    const std::string comment = "timestamp:1740823200\tfile:nomlark.AppImage";
    return "untrusted comment: signature from minisign secret key\n" + base64(algorithm + key_id + signature) +
           "\ntrusted comment: " + comment + "\n" + base64(sign(signature + comment)) + "\n";
  };
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                     reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr, 0);
  return {"untrusted comment: minisign public key\n" +
              base64("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n",
          signature_text("Ed", file), signature_text("ED", hash)};
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make_seeds <fixture web folder> <keys folder> <out folder>\n";
    return 2;
  }
  const fs::path web = argv[1];
  const fs::path keys = argv[2];
  const fs::path out = argv[3];
  if (sodium_init() < 0) return 1;
  std::map<std::string, std::vector<std::string>> seeds;
  // The largest input each target is run with; 65544 where none is given.
  constexpr std::size_t kMiB = 1 << 20;
  const std::size_t feed_limit = nomlark::native_update::Limits{}.feed_cap;
  const std::size_t manifest_limit = nomlark::ota::Limits{}.manifest_cap;
  const std::size_t frame_limit = nomlark::discord::kFrameHeaderSize + nomlark::discord::kMaxFrameSize;
  const std::size_t message_limit = nomlark::platform::kMaxMessageBytes;
  // Files the host writes itself have no cap: far beyond any it writes.
  const std::map<std::string, std::size_t> max_len = {
      {"page_message", message_limit + 1},  // just over: the refusal too
      {"command_args", message_limit + 1},  // what a page message can carry
      {"release_feed", feed_limit},
      {"manifest", manifest_limit},
      {"discord_frames", 2 * frame_limit},
      {"state_json", kMiB},
      {"ota_build_json", kMiB},
      {"widget_positions", kMiB},
  };

  const std::string deep_a = deep_arrays(6000);
  const std::string deep_o = deep_objects(3000);
  const std::string token = R"("token":"window-token")";

  seeds["page_message"] = {
      "{" + token + R"(,"kind":"invoke","command":"ota_check","args":{}})",
      "{" + token + R"(,"id":7,"kind":"invoke","command":"open_external","args":{"url":"https://a"}})",
      R"({"id":9007199254740991,"kind":"drag"})",
      R"({"id":1,"kind":"invoke","command":"menu_bar_set","args":{"state":{"prefix":"Feed \u2028","items":[]}}})",
      R"({"kind":"drag","command":7})",
      R"({"id":3,"kind":"invoke","command":"x","args":)" + deep_a + "}",
      R"({"id":4,"kind":"invoke","command":"x","args":)" + deep_o + "}",
      flat("{" + token + R"(,"id":5,"kind":"invoke","command":"desktop_widgets_payload_set","args":)", message_limit,
           "}"),
      flat(R"({"id":6,"kind":"invoke","command":"x","args":)", message_limit + 1, "}"),
      R"({"id":7,"kind":"invoke","command":"","id":6})",
  };
  const std::string manifest =
      R"({"id":"u1","createdAt":"2025-04-01T00:00:00.000Z","runtimeVersion":"1.0.2","assets":[{"hash":")"
      "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"
      R"(","key":"index.html","url":"https://ota.example.test/files/x"}],"extra":{"otaNumber":7}})";
  seeds["manifest"] = {manifest,
                       R"({"id":"u1\r\nx: 1","assets":[]})",
                       "[1,2]",
                       deep_a,
                       deep_o,
                       R"({"id":"u1","createdAt":"c","runtimeVersion":"r","assets":[{"hash":"h","key":"a/../../x","url":"u"}]})",
                       flat("", manifest_limit),
                       flat(R"({"id":"u1","createdAt":"c","runtimeVersion":"r","assets":[],"extra":)", manifest_limit, "}")};
  const std::string update =
      R"({"id":"u1","created_at":"2025-04-01T00:00:00.000Z","runtime_version":"1.0.2","number":7,"files":{"index.html":{"hash":"h","embedded":true}}})";
  seeds["state_json"] = {
      R"({"installation_id":"0123456789abcdef0123456789abcdef","current":)" + update + R"(,"pending":null,"boot_attempts":2})",
      R"({"installation_id":"abc","boot_attempts":0})",
      R"({"installation_id":"abc","current":)" + deep_o + R"(,"boot_attempts":0})",
      deep_a,
      flat(R"({"installation_id":"abc","boot_attempts":0,"current":{"files":)", kMiB, "}}"),
  };
  seeds["ota_build_json"] = {read_file(web / "ota-build.json"), R"({"builtAt":"2025-04-01T00:00:00.000Z\u00e9"})",
                             deep_o, flat(R"({"builtAt":"2025-04-01T00:00:00.000Z","x":)", kMiB, "}")};
  seeds["widget_positions"] = {
      R"({"cat":{"x":830,"y":48},"today":{"x":470,"y":48}})",
      R"({"cat":[1,-2],"today":[ 3 , 4 ]})",
      R"({"cat":{"x":-2147483648,"y":2147483647}})",
      R"({"cat":)" + deep_a + "}",
      flat(R"({"cat":{"x":1,"y":2},"today":)", kMiB, "}"),
  };
  const std::string signature_file = "untrusted comment: signature\n" +
                                     base64("ED" + std::string(8, 'i') + std::string(64, 's')) +
                                     "\ntrusted comment: timestamp:1\n" + base64(std::string(64, 'g')) + "\n";
  seeds["release_feed"] = {
      R"({"version":"1.0.3+5","notes":"Faster cat","pub_date":"2025-03-01T10:00:00Z","platforms":{"linux-x86_64":{"url":"https://releases.example.test/n","signature":")" +
          base64(signature_file) + R"("}}})",
      R"({"version":"1.0.3","size":1e999999,"platforms":{}})",
      R"({"version":"1.0.3","platforms":)" + deep_o + "}",
      // Only the build number raised: offered.
      R"({"version":"1.0.2+5","platforms":{"linux-x86_64":{"url":"https://releases.example.test/n","signature":")" +
          base64(signature_file) + R"("}}})",
      flat(R"({"version":"1.0.3+5","notes":"n","platforms":{},"x":)", feed_limit, "}"),
      flat("", feed_limit),
  };
  seeds["version"] = {"1.0.2+4\n1.0.3+5", "1.0.2-rc.1\n1.0.2", "1.0.2-alpha.beta.1\n1.0.2-alpha.10+007", "latest\n1.0"};
  const std::string key_text = [&] {
    const std::string b64 = read_file(keys / "native-update-public.b64");
    std::string text(b64.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), b64.data(), b64.size(), " \n",
                      &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    text.resize(length);
    return text;
  }();
  const std::string signed_file = "the release's file\n";
  const MinisignSample sample = minisign_sample(signed_file);
  const std::string nul(1, '\0');
  seeds["minisign"] = {key_text + nul + signature_file + nul + "file",
                       key_text + nul + "untrusted comment: u\n@@@@\ntrusted comment: t\nx\n",
                       sample.key_text + nul + sample.hashed_signature_text + nul + signed_file,
                       sample.key_text + nul + sample.legacy_signature_text + nul + signed_file,
                       sample.key_text + nul + sample.hashed_signature_text + nul};
  seeds["base64"] = {"", "QQ==", "QUI=", "QUJD", "+/8=", "QR==", "\xFF" "w==", base64(std::string(256, 'x'))};
  // The body the target's own key signs.
  const std::string signed_manifest = R"({"id":"u1","createdAt":"2025-04-01T00:00:00.000Z","assets":[]})";
  seeds["ota_signature"] = {"sig=\"QUJD\"", "keyid=\"main\", sig=\"+/8=\"", "sig =\"QQ==\"", "sig=%%%%",
                            "sig=\"" + base64(std::string(256, 'r')) + "\"" + nul + signed_manifest,
                            "keyid=\"main\", sig=\"QUJD\"" + nul + signed_manifest + " "};
  seeds["discord_frames"] = {
      frame(1, R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1},"nonce":null})") +
          frame(1, R"({"cmd":"SET_ACTIVITY","evt":null,"data":{},"nonce":"n"})"),
      frame(3, R"({"ping":1})") + frame(1, R"({"evt":"READY"})") + frame(3, deep_a),
      frame(2, R"({"code":4000,"message":"Invalid Client ID"})"),
      frame(1, R"({"evt":"ERROR","data":{"code":4000,"message":"x"}})"),
      frame(3, deep_o),
      frame(1, R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1},"nonce":null})") +
          frame(3, flat("", nomlark::discord::kMaxFrameSize)),
  };
  seeds["command_args"] = {
      std::string(1, '\0') + R"({"prefix":"Feed ","countdownTo":1700000090000,"suffix":" min","items":[{"id":"a","label":"A"}]})",
      std::string(1, '\0') + R"({"countdownTo":9223372036854775807})",
      std::string(1, '\1') + R"({"clientId":"123","details":"Focusing","state":"Round 2 of 4","startAt":1700000000000,"buttons":[{"label":"Join","url":"https://a"}]})",
      std::string(1, '\1') + "null",
      std::string(1, '\2') + "de",
      std::string(1, '\2') + "zh-TW",
      std::string(1, '\0') + deep_a,
      std::string(1, '\0') + flat(R"({"prefix":"Feed ","items":)", message_limit, "}"),
      std::string(1, '\1') + flat(R"({"clientId":"123","buttons":)", message_limit, "}"),
  };
  seeds["url_origin"] = {
      std::string("http://localhost:47630/") + nul + "http://localhost:47630/desktop-widget.html?kind=cat",
      std::string("http://cat:secret@localhost:47630/") + nul + "HTTP://LocalHost:047630#x",
      std::string("http://evil.example\\@localhost:47630/") + nul + "http://localhost:47630\\@evil.example/",
      std::string("http://[::1]:47630/") + nul + "https://nomlark.app:443/releases",
      std::string("about:blank") + nul + "blob:http://localhost:47630/0b1e7c62",
  };
  seeds["desktop_entry"] = {
      "/usr/bin/nomlark\n[Desktop Entry]\nType=Application\nExec=\"/usr/bin/nomlark\" --autostart\n",
      "/opt/a b/100%/x\n[Desktop Entry]\nExec=\"/opt/a\\\\sb/100%%/x\" --autostart\nHidden=true\n",
      "[Desktop Entry]\r\nExec=/x\r\nX-GNOME-Autostart-enabled=false\r\n[Desktop Action a]\nExec=\"/y\n",
      "$`\"\\\n[Desktop Entry]\n[Desktop Entry]\nExec=\"\\\"unclosed\n",
  };
  seeds["http_rules"] = {
      "https://releases.example.test/a/b?q=1\n/latest.json\nLocation: /latest.json\ncontent-length: 5\nContent-Length: 6\n",
      "https://ota.example.test/ota/manifest\n//cdn.example.test/x\nx-ota-signature: sig=\"QUJD\"\n",
      "http://localhost:47630\n?x=1\nX-A: \x01\nx-a: visible\n",
      "https://h.example.test/dir/file\n../up\nA:\tb\n",
      "https://h.example.test/\nhttp://evil.example.test/\n",
      "https://user@h.example.test#f\nfile.json\n",
  };
  std::vector<std::string> paths = {"/", "", "/about/", "/assets/%61pp.js", "/desktop-widget%252Ehtml",
                                    "/%2e%2e/%2e%2e/etc/passwd", "/a%2541/b%20c", "/bad%FF", "/over%F0%80%80%80",
                                    "/desktop-widget.html?kind=cat", "/" + std::string(20000, 'a')};
  for (const auto& entry : fs::recursive_directory_iterator(web))
    if (entry.is_regular_file()) paths.push_back("/" + entry.path().lexically_relative(web).generic_string());
  seeds["request_path"] = paths;
  seeds["embedded_build"] = paths;

  for (const auto& [target, inputs] : seeds) {
    const fs::path dir = out / target;
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (std::size_t i = 0; i < inputs.size(); ++i)
      std::ofstream(dir / ("seed-" + std::to_string(i)), std::ios::binary) << inputs[i];
    const auto limit = max_len.find(target);
    std::ofstream(out / (target + ".max_len")) << (limit == max_len.end() ? 65544 : limit->second) << "\n";
  }
  return 0;
}
