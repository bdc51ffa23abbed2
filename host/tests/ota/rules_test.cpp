// The pure rules of the OTA updater: timestamps, the signature header, strict
// base64, file keys, the state and manifest records, the RSA check.
#include <gtest/gtest.h>
#include <sodium.h>

#include "ota/ota.h"
#include "ota/ota_fixture.h"
#include "ota/rsa_verify.h"
#include "support/temp_dir.h"

namespace nomlark::ota {
namespace {

// Each input keeps its first 19 bytes, the length of a timestamp to the second. Shorter text comes
// back whole. If the cut would fall inside a two-byte UTF-8 character, the whole string is kept
// rather than being cut shorter.
TEST(First19, KeepsTheSecondAndNeverSplitsACharacter) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"2025-03-02T10:00:00.000Z", "2025-03-02T10:00:00"},
      {"2025-03-02T10:00:00Z", "2025-03-02T10:00:00"},  // 20 bytes
      {"2025-03-02T10:00:00", "2025-03-02T10:00:00"},   // 19 bytes: whole
      {"", ""},
      {"short", "short"},
      // Byte 19 is the second byte of "é": the cut would split it, so s stays whole.
      {"2025-03-02T10:00:0\xC3\xA9xyz", "2025-03-02T10:00:0\xC3\xA9xyz"},
      // Byte 19 starts "é": cut before it.
      {"2025-03-02T10:00:00\xC3\xA9", "2025-03-02T10:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(first19(c.in), c.out) << c.in;
}

// predates(a, b) holds when a's first 19 bytes sort before b's. For example, 09:59:59.999 compares
// as 2025-03-02T09:59:59 against 2025-03-02T10:00:00 and is older, while 10:00:00.999 is the same
// second and is not. An empty value on either side gives false, so a missing stamp never counts as
// older.
TEST(Predates, ComparesToTheSecondAndNeverBlocksOnEmpty) {
  const std::string built = "2025-03-02T10:00:00.000Z";
  const struct {
    std::string a, b;
    bool older;
  } cases[] = {
      {"2025-03-02T09:59:59.999Z", built, true},
      {"2025-03-02T10:00:00.999Z", built, false},  // same second
      {"2025-03-02T10:00:01.000Z", built, false},
      {"", built, false},
      {"2025-03-02T09:59:59.999Z", "", false},
      {"2025-03-02", built, true},  // a proper prefix is smaller
      {"2024-12-31T23:59:59+09:00", built, true},
  };
  for (const auto& c : cases) EXPECT_EQ(predates(c.a, c.b), c.older) << c.a << " vs " << c.b;
}

// The header is split on commas, and spaces and tabs are trimmed at each item's ends. The name is
// the text before the first = and must be exactly sig, so "sig =" fails because its space belongs
// to the name. Surrounding quotes go, so ""x"" gives x. The first matching item wins. "sig=" gives
// an empty value, while a bare "sig" gives none.
TEST(SignatureItem, FindsTheFirstSigItem) {
  const struct {
    std::string header;
    std::optional<std::string> sig;
  } cases[] = {
      {"sig=abc", "abc"},
      {"keyid=\"main\", sig=\"ab+/c==\"", "ab+/c=="},
      {"  sig=\"\"x\"\"  ,keyid=1", "x"},
      {"sig=\"a=b\"", "a=b"},           // only the first "=" splits
      {"sig =\"abc\"", std::nullopt},  // the name must be exactly sig
      {"sig =\"abc\", sig=\"def\"", "def"},
      {"sig=first, sig=second", "first"},
      {"signature=abc, xsig=abc", std::nullopt},
      {"sig", std::nullopt},
      {"", std::nullopt},
      {"sig=", ""},
      {"\tsig=abc\t", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(signature_item(c.header), c.sig) << c.header;
}

// Only the standard alphabet with full = padding is accepted. Each four characters yield up to
// three bytes, so QQ== gives the single byte A and QUJD gives ABC.
TEST(Base64Strict, DecodesCanonicalPaddedText) {
  const struct {
    std::string in, out;
  } cases[] = {{"", ""}, {"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD", "ABC"}, {"+/8=", "\xfb\xff"}};
  for (const auto& c : cases) {
    auto decoded = decode_base64_strict(c.in);
    ASSERT_TRUE(decoded) << c.in << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.out);
  }
}

// Three kinds of failure have exact messages. A length that is not a multiple of four gives the
// "incomplete" message with that length. Padding over nonzero leftover bits, as in QR== or QUJ=,
// gives the offset where the padding starts. Any other byte outside the alphabet, including data
// after padding, whitespace, the URL-safe - and _, and bytes above 0x7F, gives the offset of the
// first bad byte.
TEST(Base64Strict, RefusesEverythingElse) {
  const struct {
    std::string in, error;
  } cases[] = {
      {"QQ", "incomplete base64 text: length 2 with missing or partial padding"},
      {"QQ=", "incomplete base64 text: length 3 with missing or partial padding"},
      {"QR==", "invalid base64 ending at offset 2: wrong padding or leftover bits"},
      {"QUJ=", "invalid base64 ending at offset 3: wrong padding or leftover bits"},
      {"QQ=a", "invalid base64 symbol at offset 3"},
      {"Q!==", "invalid base64 symbol at offset 1"},
      {"-_8=", "invalid base64 symbol at offset 0"},  // the URL alphabet is not standard
      {"QQ==QQ==", "invalid base64 symbol at offset 4"},
      {"QQ== ", "invalid base64 symbol at offset 4"},
      {"Q Q==", "invalid base64 symbol at offset 1"},
      // The decoder alone would read every byte above 0x7F as "/".
      {"+\xFF" "8=", "invalid base64 symbol at offset 1"},
      {"QUJ\x80", "invalid base64 symbol at offset 3"},
      {"QQ=\xFF", "invalid base64 symbol at offset 3"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64_strict(c.in);
    ASSERT_FALSE(decoded) << c.in;
    EXPECT_EQ(decoded.error(), c.error) << c.in;
  }
}

// A valid key is non-empty and relative, uses only / as separator, and has no empty, "." or ".."
// segment. Dots inside a name and spaces are allowed. A trailing slash leaves an empty last
// segment and is refused, as is a backslash.
TEST(FileKey, AcceptsRelativeSlashSeparatedKeysOnly) {
  for (const char* key : {"index.html", "assets/app.js", "a/b/c.d", "..a", "a..", ".well-known/x", "a b.js"})
    EXPECT_TRUE(is_valid_file_key(key)) << key;
  for (const char* key : {"", "/index.html", "a//b.js", "a/../b.js", "..", ".", "./a", "a/.", "a\\b.js", "dir/", "/"})
    EXPECT_FALSE(is_valid_file_key(key)) << key;
}

// The files are listed out of byte order (z.js, index.html, B.css), so the saved-record test can
// show that they are written sorted, with uppercase B first.
Update sample_update() {
  return Update{"u1", "2025-04-01T00:00:00.000Z", "1.0.2", 7,
                {{"z.js", {"hashZ", false}}, {"index.html", {"hashI", true}}, {"B.css", {"hashB", false}}}};
}

// An installation id must be exactly 32 lowercase hex digits, so 31 or 33 characters, uppercase or
// a g all fail. An update id only needs to be non-empty visible ASCII, so a UUID or u1 passes. A
// CR LF that would start a second header line is refused, as are space, tab, NUL, DEL and
// non-ASCII bytes.
TEST(HeaderValues, InstallationIdsAreTheGeneratedFormAndUpdateIdsPlainVisibleText) {
  const struct {
    std::string id;
    bool installation, update;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", true, true},
      {"", false, false},
      {"0123456789abcdef0123456789abcde", false, true},
      {"0123456789abcdef0123456789abcdef0", false, true},
      {"0123456789ABCDEF0123456789ABCDEF", false, true},
      {"0123456789abcdef0123456789abcdeg", false, true},
      {"6f1c2a3e-9d7b-4c1e-8a55-0f3e2d1c4b5a", false, true},
      {"u1", false, true},
      {"u1\r\nx-injected: 1", false, false},
      {"u\n", false, false},
      {"u 1", false, false},
      {"u\t1", false, false},
      {std::string("u\0", 2), false, false},
      {"u\x7f", false, false},
      {"caf\xc3\xa9", false, false},
  };
  for (const auto& c : cases) {
    // The error handler set to replace keeps dump from throwing if a failing id holds invalid
    // UTF-8.
    EXPECT_EQ(is_installation_id(c.id), c.installation) << Json(c.id).dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ(is_header_safe_id(c.id), c.update) << Json(c.id).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

// A builtAt value comes back only when the text is a JSON object with a string builtAt. Every
// other case gives an empty string rather than an error, including a number too large to parse.
TEST(Stamp, GivesBuiltAtOrNothingForABadStamp) {
  const struct {
    std::string text, built_at;
  } cases[] = {
      {R"({"builtAt":"2025-03-02T10:00:00.000Z","commit":"abc"})", "2025-03-02T10:00:00.000Z"},
      {R"({"builtAt":7})", ""},
      {R"({"commit":"abc"})", ""},
      {"[]", ""},
      {"not json", ""},
      {R"({"builtAt":"2025-03-02T10:00:00.000Z","size":1e999999})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stamp_built_at(c.text), c.built_at) << c.text;
}

// The record has no spaces and keeps the declared member order of Saved and Update rather than
// sorting it, while the files map is sorted by key. The written text must then parse back equal to
// the original.
TEST(SavedRecord, IsWrittenCompactlyInMemberOrderWithKeysSorted) {
  const Saved saved{"0123456789abcdef0123456789abcdef", sample_update(), std::nullopt, 2};
  EXPECT_EQ(saved_json(saved),
            R"({"installation_id":"0123456789abcdef0123456789abcdef","current":{"id":"u1",)"
            R"("created_at":"2025-04-01T00:00:00.000Z","runtime_version":"1.0.2","number":7,"files":{)"
            R"("B.css":{"hash":"hashB","embedded":false},"index.html":{"hash":"hashI","embedded":true},)"
            R"("z.js":{"hash":"hashZ","embedded":false}}},"pending":null,"boot_attempts":2})");
  auto read = parse_saved(saved_json(saved));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, saved);

  Update no_number = sample_update();
  no_number.number.reset();
  // A missing number is written as null, not left out, and stays just before files.
  EXPECT_NE(saved_json(Saved{"", std::nullopt, no_number, 0}).find(R"("number":null,"files")"), std::string::npos);
}

// Members may come in any order, and unknown ones such as future, note and a file's size are
// ignored. An absent current, pending or number reads as nullopt.
TEST(SavedRecord, ReadsLeniently) {
  auto minimal = parse_saved(R"({"boot_attempts":1,"installation_id":"x"})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(*minimal, (Saved{"x", std::nullopt, std::nullopt, 1}));

  auto extra = parse_saved(
      R"({"future":[1],"pending":{"files":{"index.html":{"embedded":true,"hash":"h","size":3}},)"
      R"("runtime_version":"1.0.2","created_at":"c","id":"p","note":"n"},"current":null,)"
      R"("installation_id":"x","boot_attempts":0})");
  ASSERT_TRUE(extra) << extra.error();
  ASSERT_TRUE(extra->pending);
  EXPECT_EQ(extra->pending->id, "p");
  EXPECT_EQ(extra->pending->number, std::nullopt);
  EXPECT_EQ(extra->pending->files.at("index.html"), (FileRef{"h", true}));
}

// boot_attempts must fit an unsigned 32-bit integer, so -1 and 2^32 = 4294967296 are both refused.
// Inside an update, every member but number is required, and so is embedded in each file. Ids must
// be visible ASCII. A number too large to parse surfaces as the parser's own message. All texts
// are compared exactly.
TEST(SavedRecord, RefusesMissingMembersAndWrongTypes) {
  const struct {
    std::string text, error;
  } cases[] = {
      {R"({"installation_id":"x"})", "missing field `boot_attempts`"},
      {R"({"boot_attempts":0})", "missing field `installation_id`"},
      {R"({"installation_id":"x","boot_attempts":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"installation_id":"x","boot_attempts":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"installation_id":"x","boot_attempts":0,"current":{"id":"u"}})", "missing field `created_at`"},
      {R"({"installation_id":"x","boot_attempts":0,"current":{"id":"u","created_at":"c","runtime_version":"r",)"
       R"("files":{"index.html":{"hash":"h"}}}})",
       "missing field `embedded`"},
      {R"({"installation_id":"x","boot_attempts":0,"pending":{"id":"u","created_at":"c","runtime_version":"r",)"
       R"("number":"7","files":{}}})",
       "invalid type: string \"7\", expected u64"},
      {"[]", "invalid type: sequence, expected struct Saved"},
      {R"({"installation_id":"x","boot_attempts":0,"current":{"id":"u\nv","created_at":"c","runtime_version":"r",)"
       R"("files":{}}})",
       "invalid value: string \"u\\nv\", expected an id of visible ASCII characters"},
      {R"({"installation_id":"x","boot_attempts":1e999999})",
       "[json.exception.out_of_range.406] number overflow parsing '1e999999'"},
  };
  for (const auto& c : cases) {
    auto read = parse_saved(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
  // Here only the failure is checked, not its message.
  EXPECT_FALSE(parse_saved("not json"));
  EXPECT_FALSE(parse_saved(""));
}

// Only id, createdAt, runtimeVersion, each asset's hash, key and url, and extra.otaNumber reach
// the Manifest; launchAsset, contentType and channel are dropped.
TEST(ManifestRecord, ReadsTheMembersItUses) {
  auto manifest = parse_manifest(
      R"({"id":"m1","createdAt":"2025-04-01T00:00:00.000Z","runtimeVersion":"1.0.2","launchAsset":{},)"
      R"("assets":[{"hash":"h1","key":"index.html","url":"https://x/1","contentType":"text/html"}],)"
      R"("extra":{"otaNumber":12,"channel":"beta"}})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(*manifest, (Manifest{"m1", "2025-04-01T00:00:00.000Z", "1.0.2", {{"h1", "index.html", "https://x/1"}}, 12}));

  // The number is optional at every level: no extra, an empty extra, a null extra and a null
  // otaNumber each give nullopt.
  for (const char* text : {R"({"id":"m","createdAt":"c","runtimeVersion":"r","assets":[]})",
                           R"({"id":"m","createdAt":"c","runtimeVersion":"r","assets":[],"extra":{}})",
                           R"({"id":"m","createdAt":"c","runtimeVersion":"r","assets":[],"extra":null})",
                           R"({"id":"m","createdAt":"c","runtimeVersion":"r","assets":[],"extra":{"otaNumber":null}})"}) {
    auto read = parse_manifest(text);
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(read->ota_number, std::nullopt) << text;
  }
}

// Every member checked here is required and typed. id must be a string, assets an array, and
// otaNumber a non-negative whole number. The id must also be non-empty visible ASCII, the rule the
// saved record applies.
TEST(ManifestRecord, RefusesWhatItCannotStage) {
  const struct {
    std::string text, error;
  } cases[] = {
      {R"({"createdAt":"c","runtimeVersion":"r","assets":[]})", "missing field `id`"},
      {R"({"id":"m","runtimeVersion":"r","assets":[]})", "missing field `createdAt`"},
      {R"({"id":"m","createdAt":"c","assets":[]})", "missing field `runtimeVersion`"},
      {R"({"id":"m","createdAt":"c","runtimeVersion":"r"})", "missing field `assets`"},
      {R"({"id":5,"createdAt":"c","runtimeVersion":"r","assets":[]})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"m","createdAt":"c","runtimeVersion":"r","assets":{}})", "invalid type: map, expected a sequence"},
      {R"({"id":"m","createdAt":"c","runtimeVersion":"r","assets":[{"hash":"h","key":"k"}]})", "missing field `url`"},
      {R"({"id":"m","createdAt":"c","runtimeVersion":"r","assets":[],"extra":{"otaNumber":-3}})",
       "invalid value: integer `-3`, expected u64"},
      {R"({"id":"m","createdAt":"c","runtimeVersion":"r","assets":[],"extra":{"otaNumber":1.5}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"("manifest")", "invalid type: string \"manifest\", expected struct Manifest"},
      {R"({"id":"m\r\nx-injected: 1","createdAt":"c","runtimeVersion":"r","assets":[]})",
       "invalid value: string \"m\\r\\nx-injected: 1\", expected an id of visible ASCII characters"},
      {R"({"id":"","createdAt":"c","runtimeVersion":"r","assets":[]})",
       "invalid value: string \"\", expected an id of visible ASCII characters"},
      {R"({"id":"m","createdAt":"c","runtimeVersion":"r","assets":[],"extra":{"otaNumber":1e999999}})",
       "[json.exception.out_of_range.406] number overflow parsing '1e999999'"},
  };
  for (const auto& c : cases) {
    auto read = parse_manifest(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
  // A document cut short fails in the JSON parser, so only the "parse error" substring is checked.
  auto cut = parse_manifest(R"({"id":"m","createdAt")");
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().find("parse error"), std::string::npos) << cut.error();
}

TEST(ManifestSignature, VerifiesOnlyTheExactBytesWithTheRightKey) {
  const auto& keys = testing::test_keys();
  const std::string body = R"({"id":"m1","assets":[]})";
  auto signature = decode_base64_strict(testing::openssl_sign_base64(keys.signing_key, body));
  ASSERT_TRUE(signature) << signature.error();
  // An RSA-2048 signature is 2048 / 8 = 256 bytes.
  ASSERT_EQ(signature->size(), 256u);

  EXPECT_TRUE(verify_manifest_signature(keys.public_pem, *signature, body));

  std::string changed = body;
  // Flips the low bit of byte 3, the d of "id", making it e.
  changed[3] ^= 1;
  const std::string failed = "manifest signature verification failed";
  // Every mismatch gives this one fixed message: a changed byte, an extra byte, a shortened,
  // lengthened or empty signature, or a signature made by another key.
  EXPECT_EQ(verify_manifest_signature(keys.public_pem, *signature, changed).error(), failed);
  EXPECT_EQ(verify_manifest_signature(keys.public_pem, *signature, body + " ").error(), failed);
  EXPECT_EQ(verify_manifest_signature(keys.public_pem, signature->substr(1), body).error(), failed);
  EXPECT_EQ(verify_manifest_signature(keys.public_pem, *signature + "x", body).error(), failed);
  EXPECT_EQ(verify_manifest_signature(keys.public_pem, "", body).error(), failed);
  auto other = decode_base64_strict(testing::openssl_sign_base64(testing::other_signing_key(), body));
  ASSERT_TRUE(other);
  EXPECT_EQ(verify_manifest_signature(keys.public_pem, *other, body).error(), failed);
}

// Text that is not a key, empty text and a real EC public key must all fail with a message about
// the key. With a 64-byte signature, the EC key gives exactly "not an RSA key".
TEST(ManifestSignature, NamesAnUnusableKey) {
  // An EC key: a real public key of the wrong kind.
  testing::TempDir dir;
  testing::run_tool({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out",
                     testing::tool_path(dir / "ec-key.pem")});
  testing::run_tool({"openssl", "pkey", "-in", testing::tool_path(dir / "ec-key.pem"), "-pubout", "-out",
                     testing::tool_path(dir / "ec.pem")});
  const std::string ec_pem = testing::read_file(dir / "ec.pem");
  for (const std::string& pem : {std::string("not a key"), std::string(""), ec_pem}) {
    auto verified = verify_manifest_signature(pem, std::string(256, 'x'), "body");
    ASSERT_FALSE(verified);
    EXPECT_TRUE(verified.error().starts_with("public key: ")) << verified.error();
  }
  EXPECT_EQ(verify_manifest_signature(ec_pem, std::string(64, 'x'), "body").error(), "public key: not an RSA key");
}

// The key's DER, cut or changed, as a PEM block again.
std::string der_to_pem(const std::string& der) {
  // sodium_base64_ENCODED_LEN counts a terminating NUL, so the buffer is one byte longer than the
  // text.
  std::string text(sodium_base64_ENCODED_LEN(der.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Drops that NUL; the base64 stays on a single line inside the armour.
  text.resize(text.size() - 1);
  return "-----BEGIN PUBLIC KEY-----\n" + text + "\n-----END PUBLIC KEY-----\n";
}

// Recovers the test key's DER, re-wraps it as PEM and confirms that it still loads. Each broken
// form must then fail as a key error: the DER cut to 1, 2 or 20 bytes, to half, or to one byte
// short, and a form whose outer length claims more bytes than exist.
TEST(ManifestSignature, RefusesABrokenKeyWithoutReadingPastIt) {
  const std::string& pem = testing::test_keys().public_pem;
  // The base64 runs from just past the BEGIN line up to where -----END starts; its line breaks are
  // then removed.
  const auto begin = pem.find('\n') + 1;
  std::string text = pem.substr(begin, pem.find("-----END") - begin);
  std::erase(text, '\n');
  // Sized to the base64 length, which exceeds the decoded size; length receives the real byte
  // count and der is cut to it.
  std::string der(text.size(), '\0');
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(der.data()), der.size(), text.data(), text.size(),
                              nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  der.resize(length);
  // Empty signature and body are enough here, since the check needs only a success result from the
  // re-wrapped key.
  ASSERT_TRUE(verify_rsa_sha256(der_to_pem(der), "", "")) << "the round trip keeps the key";

  std::vector<std::pair<std::string, std::string>> broken;
  for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{20}, der.size() / 2, der.size() - 1})
    broken.emplace_back("cut to " + std::to_string(cut), der.substr(0, cut));
  std::string longer = der;
  longer[1] = '\x84';  // a four-byte length where two were
  broken.emplace_back("a length beyond the input", longer);
  for (const auto& [name, bytes] : broken) {
    // A 256-byte signature fits an RSA-2048 key, so the required "public key: " prefix shows the
    // failure comes from the key.
    auto verified = verify_manifest_signature(der_to_pem(bytes), std::string(256, 'x'), "body");
    ASSERT_FALSE(verified) << name;
    EXPECT_TRUE(verified.error().starts_with("public key: ")) << name << ": " << verified.error();
  }
}

}  // namespace
}  // namespace nomlark::ota
