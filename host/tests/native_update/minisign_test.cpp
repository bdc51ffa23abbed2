#include "native_update/minisign.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/bytes.h"
#include "support/temp_dir.h"
#include "tools.h"

namespace nomlark::native_update::minisign {
namespace {

using testing::MinisignKey;
using testing::as_bytes;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Keys and signed files made once with the minisign tool.
class MinisignTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    key = MinisignKey::generate(dir->path(), "release");
    other = MinisignKey::generate(dir->path(), "other");
    file = dir->path() / "nomlark";
    write_file(file, "#!/bin/sh\necho release 1.0.3\n");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static PublicKey public_key(const MinisignKey& k) {
    auto parsed = parse_public_key(k.public_text());
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    return *parsed;
  }
  static Signature signature(const std::string& text) {
    auto parsed = parse_signature(text);
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    return *parsed;
  }

  static inline TempDir* dir = nullptr;
  static inline MinisignKey key;
  static inline MinisignKey other;
  static inline std::filesystem::path file;
};

std::string replace_line(const std::string& text, size_t index, const std::string& line) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST_F(MinisignTool, VerifiesBothAlgorithmsAndRejectsEveryAlteration) {
  const std::string content = read_file(file);
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy (Ed)" : "prehashed (ED)");
    const auto text = key.sign(file, "timestamp:1700000000\tfile:nomlark\tprehashed", legacy);
    const auto sig = signature(text);
    EXPECT_EQ(sig.algorithm, legacy ? Algorithm::Ed25519 : Algorithm::Ed25519Blake2b);
    EXPECT_EQ(sig.trusted_comment, "timestamp:1700000000\tfile:nomlark\tprehashed");

    EXPECT_TRUE(verify(public_key(key), sig, as_bytes(content)).ok());

    const auto tampered_file = verify(public_key(key), sig, as_bytes(content + "rm -rf ~\n"));
    ASSERT_FALSE(tampered_file.ok());
    EXPECT_EQ(tampered_file.error(), "signature verification failed: the file does not match its signature");

    std::string flipped = content;
    flipped[3] ^= 0x01;
    EXPECT_FALSE(verify(public_key(key), sig, as_bytes(flipped)).ok());

    const auto altered_comment =
        signature(replace_line(text, 2, "trusted comment: timestamp:1700000000\tfile:nomlark\tpatched"));
    const auto tampered_comment = verify(public_key(key), altered_comment, as_bytes(content));
    ASSERT_FALSE(tampered_comment.ok());
    EXPECT_EQ(tampered_comment.error(),
              "signature verification failed: the trusted comment does not match its signature");

    const auto other_key = verify(public_key(other), sig, as_bytes(content));
    ASSERT_FALSE(other_key.ok());
    EXPECT_EQ(other_key.error(), "signature key id " + key_id_hex(sig.key_id) +
                                     " does not match the public key id " + key_id_hex(public_key(other).key_id));

    // Another key that claims the signer's key id still fails on the signature itself.
    auto impostor = public_key(other);
    impostor.key_id = sig.key_id;
    EXPECT_EQ(verify(impostor, sig, as_bytes(content)).error(),
              "signature verification failed: the file does not match its signature");
  }
}

TEST_F(MinisignTool, AgreesWithTheToolOnKeyIds) {
  const auto text = key.public_text();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("minisign public key ([0-9A-F]{1,16})\n")));
  EXPECT_EQ(key_id_hex(public_key(key).key_id), m[1].str());
  EXPECT_EQ(public_key(key).key_id, signature(key.sign(file, "t")).key_id);

  const struct {
    KeyId id;
    const char* hex;
  } cases[] = {
      {{0xB6, 0x73, 0x33, 0xD7, 0x74, 0x6A, 0xC9, 0xEB}, "EBC96A74D73373B6"},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, "807060504030201"},
      {{0x0A, 0, 0, 0, 0, 0, 0, 0}, "A"},
      {{}, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_id_hex(c.id), c.hex);
}

TEST(MinisignText, RejectsMalformedPublicKeys) {
  const std::string good_line = testing::base64("Ed" + std::string(40, 'k'));
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "invalid public key: expected an untrusted comment line and a key line"},
      {good_line + "\n", "invalid public key: expected an untrusted comment line and a key line"},
      {"comment: x\n" + good_line + "\n", "invalid public key: expected an untrusted comment line and a key line"},
      {"untrusted comment: x\n" + good_line + "\nextra\n",
       "invalid public key: expected an untrusted comment line and a key line"},
      {"untrusted comment: x\n" + good_line.substr(1) + "\n", "invalid public key: the key line is not Base64"},
      {"untrusted comment: x\nRWQf6LRCGA9i5w==\n", "invalid public key: the key line has the wrong length"},
      {"untrusted comment: x\n" + testing::base64("XX" + std::string(40, 'k')) + "\n",
       "invalid public key: unsupported key algorithm"},
  };
  for (const auto& c : cases) {
    const auto key = parse_public_key(c.text);
    ASSERT_FALSE(key.ok()) << c.text;
    EXPECT_EQ(key.error(), c.error) << c.text;
  }
  EXPECT_TRUE(parse_public_key("untrusted comment: x\r\n" + good_line + "\r\n").ok());
}

// The text with its first "/" spelt as the byte 0xFF.
std::string non_ascii_for_slash(std::string text) {
  text.at(text.find('/')) = '\xFF';
  return text;
}

TEST(MinisignText, RejectsMalformedSignatures) {
  // Bytes 0xFF make a "/" in both lines.
  const std::string sig_line = testing::base64("ED" + std::string(8, 'i') + std::string(63, 's') + "\xFF");
  const std::string global_line = testing::base64(std::string(63, 'g') + "\xFF");
  const auto text = [&](const std::string& l1, const std::string& l2, const std::string& l3, const std::string& l4) {
    return l1 + "\n" + l2 + "\n" + l3 + "\n" + l4 + "\n";
  };
  const std::string shape =
      "invalid signature: expected an untrusted comment, a signature, a trusted comment and a global signature";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", shape},
      {"untrusted comment: u\n" + sig_line + "\ntrusted comment: t\n", shape},
      {text("untrusted: u", sig_line, "trusted comment: t", global_line), shape},
      {text("untrusted comment: u", sig_line, "trusted: t", global_line), shape},
      {text("untrusted comment: u", "@@@@", "trusted comment: t", global_line),
       "invalid signature: the signature line is not Base64"},
      {text("untrusted comment: u", sig_line.substr(0, 96), "trusted comment: t", global_line),
       "invalid signature: the signature line has the wrong length"},
      {text("untrusted comment: u", testing::base64("Ex" + std::string(72, 's')), "trusted comment: t", global_line),
       "invalid signature: unsupported signature algorithm"},
      {text("untrusted comment: u", sig_line, "trusted comment: t", "!" + global_line.substr(1)),
       "invalid signature: the global signature line is not Base64"},
      {text("untrusted comment: u", sig_line, "trusted comment: t", testing::base64(std::string(63, 'g'))),
       "invalid signature: the global signature line has the wrong length"},
      {text("untrusted comment: u", non_ascii_for_slash(sig_line), "trusted comment: t", global_line),
       "invalid signature: the signature line is not Base64"},
      {text("untrusted comment: u", sig_line, "trusted comment: t", non_ascii_for_slash(global_line)),
       "invalid signature: the global signature line is not Base64"},
  };
  for (const auto& c : cases) {
    const auto sig = parse_signature(c.text);
    ASSERT_FALSE(sig.ok()) << c.text;
    EXPECT_EQ(sig.error(), c.error) << c.text;
  }
  const auto ok = parse_signature(text("untrusted comment: u", sig_line, "trusted comment: a: b", global_line));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->trusted_comment, "a: b");
}

TEST(MinisignText, Base64IsStrict) {
  EXPECT_EQ(*decode_base64("aGVsbG8="), "hello");
  EXPECT_EQ(*decode_base64(""), "");
  EXPECT_EQ(*decode_base64("/w=="), "\xFF");
  // The decoder alone would read every byte above 0x7F as "/".
  for (const char* bad : {"aGVsbG8", "aGVs bG8=", "aGVsbG8=\n", "aGVsbG8==", "aGVsbG8-", "####", "\xFFw==", "\x80w=="})
    EXPECT_EQ(decode_base64(bad).error(), "not Base64") << bad;
}

}  // namespace
}  // namespace nomlark::native_update::minisign
