// Reading and writing of state.json and of the manifest body.
#include <algorithm>
#include <limits>
#include <type_traits>

#include "ota/ota.h"

namespace nomlark::ota {
namespace {

using Ordered = nlohmann::ordered_json;

// A missing member gives a missing-field error. Otherwise the reader's own Result is returned
// unchanged, so its type is the reader's type.
template <class F>
auto required(const Json& object, const char* name, F read) -> decltype(read(object)) {
  auto it = object.find(name);
  if (it == object.end()) return missing_field(name);
  return read(*it);
}

// Absent and null both mean "none".
template <class F>
auto optional(const Json& object, const char* name, F read)
    -> Result<std::optional<std::remove_cvref_t<decltype(*read(object))>>> {
  using T = std::remove_cvref_t<decltype(*read(object))>;
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<T>{};
  // A present value that fails to read passes on the reader's error. For example, "number": 7
  // gives an optional holding 7, while "number": null gives an empty optional inside a success.
  auto value = read(*it);
  if (!value) return value.err();
  return std::optional<T>(std::move(*value));
}

Result<uint32_t> read_u32(const Json& value) {
  // Floats, strings and other non-integers get a type error. Negative integers and integers above
  // 4294967295 get a value error quoting the dump. For example, -1 fails is_number_unsigned and
  // gives "invalid value: integer `-1`, expected u32".
  if (!value.is_number_integer()) return invalid_type(value, "u32");
  if (!value.is_number_unsigned() || value.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
    return Err{"invalid value: integer `" + value.dump() + "`, expected u32"};
  return static_cast<uint32_t>(value.get<uint64_t>());
}

// An update's id, sent back to the OTA service in a header.
Result<std::string> read_update_id(const Json& value) {
  auto id = read_string(value);
  // An error from read_string passes through as it is. Only a string that reads well but fails
  // is_header_safe_id is refused here.
  if (id && !is_header_safe_id(*id))
    return Err{"invalid value: " + describe_json(value) + ", expected an id of visible ASCII characters"};
  return id;
}

Result<FileRef> read_file_ref(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "struct FileRef");
  // Both members are required. The hash's format is not checked here.
  auto hash = required(value, "hash", read_string);
  if (!hash) return hash.err();
  auto embedded = required(value, "embedded", read_bool);
  if (!embedded) return embedded.err();
  return FileRef{std::move(*hash), *embedded};
}

Result<Update> read_update(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "struct Update");
  Update update;
  // Members are read in this fixed order whatever their order in the text, and the first failure
  // is the one returned.
  auto id = required(value, "id", read_update_id);
  if (!id) return id.err();
  auto created_at = required(value, "created_at", read_string);
  if (!created_at) return created_at.err();
  auto runtime_version = required(value, "runtime_version", read_string);
  if (!runtime_version) return runtime_version.err();
  auto number = optional(value, "number", read_u64);
  if (!number) return number.err();
  auto files = value.find("files");
  if (files == value.end()) return missing_field("files");
  if (!files->is_object()) return invalid_type(*files, "a map");
  // Each files entry must be an object with hash and embedded. The keys themselves are taken as
  // they are.
  for (const auto& [key, ref] : files->items()) {
    auto file = read_file_ref(ref);
    if (!file) return file.err();
    update.files.emplace(key, std::move(*file));
  }
  update.id = std::move(*id);
  update.created_at = std::move(*created_at);
  update.runtime_version = std::move(*runtime_version);
  update.number = *number;
  return update;
}

// The ordered JSON keeps insertion order, so members are written as id, created_at,
// runtime_version, number, files. A missing number is written as null, which optional() reads back
// as none.
Ordered update_json(const Update& update) {
  Ordered files = Ordered::object();
  for (const auto& [key, ref] : update.files) {
    Ordered file = Ordered::object();
    file["hash"] = ref.hash;
    file["embedded"] = ref.embedded;
    files[key] = std::move(file);
  }
  Ordered out = Ordered::object();
  out["id"] = update.id;
  out["created_at"] = update.created_at;
  out["runtime_version"] = update.runtime_version;
  out["number"] = update.number ? Ordered(*update.number) : Ordered(nullptr);
  out["files"] = std::move(files);
  return out;
}

// All three members must be strings. download_update checks the key and the hash before either
// names a file.
Result<ManifestAsset> read_asset(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "struct ManifestAsset");
  auto hash = required(value, "hash", read_string);
  if (!hash) return hash.err();
  auto key = required(value, "key", read_string);
  if (!key) return key.err();
  auto url = required(value, "url", read_string);
  if (!url) return url.err();
  return ManifestAsset{std::move(*hash), std::move(*key), std::move(*url)};
}

// When present, extra must be an object, and otaNumber inside it may itself be absent or null.
Result<std::optional<uint64_t>> read_extra(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "struct ManifestExtra");
  return optional(value, "otaNumber", read_u64);
}

}  // namespace

bool is_installation_id(std::string_view id) {
  // Exactly 32 characters, each 0-9 or a-f. Uppercase digits are refused.
  return id.size() == 32 &&
         std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_header_safe_id(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Only bytes 0x21 to 0x7e pass. Space, control bytes, DEL and every byte of a multi-byte UTF-8
    // character are refused.
    return byte > 0x20 && byte < 0x7f;
  });
}

Result<Saved> parse_saved(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return json.err();
  if (!json->is_object()) return invalid_type(*json, "struct Saved");
  // A missing installation_id or boot_attempts fails the whole read, while current and pending may
  // be absent or null.
  auto installation_id = required(*json, "installation_id", read_string);
  if (!installation_id) return installation_id.err();
  auto current = optional(*json, "current", read_update);
  if (!current) return current.err();
  auto pending = optional(*json, "pending", read_update);
  if (!pending) return pending.err();
  auto boot_attempts = required(*json, "boot_attempts", read_u32);
  if (!boot_attempts) return boot_attempts.err();
  return Saved{std::move(*installation_id), std::move(*current), std::move(*pending), *boot_attempts};
}

std::string saved_json(const Saved& saved) {
  Ordered out = Ordered::object();
  out["installation_id"] = saved.installation_id;
  out["current"] = saved.current ? update_json(*saved.current) : Ordered(nullptr);
  out["pending"] = saved.pending ? update_json(*saved.pending) : Ordered(nullptr);
  out["boot_attempts"] = saved.boot_attempts;
  // Replacement instead of an exception for text that is not UTF-8.
  return out.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

Result<Manifest> parse_manifest(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return json.err();
  if (!json->is_object()) return invalid_type(*json, "struct Manifest");
  // The id becomes the update's id.
  auto id = required(*json, "id", read_update_id);
  if (!id) return id.err();
  // The manifest's members use camelCase names, unlike the snake_case of state.json.
  auto created_at = required(*json, "createdAt", read_string);
  if (!created_at) return created_at.err();
  auto runtime_version = required(*json, "runtimeVersion", read_string);
  if (!runtime_version) return runtime_version.err();
  auto assets_json = json->find("assets");
  if (assets_json == json->end()) return missing_field("assets");
  if (!assets_json->is_array()) return invalid_type(*assets_json, "a sequence");
  std::vector<ManifestAsset> assets;
  assets.reserve(assets_json->size());
  for (const auto& item : *assets_json) {
    auto asset = read_asset(item);
    if (!asset) return asset.err();
    assets.push_back(std::move(*asset));
  }
  auto extra = optional(*json, "extra", read_extra);
  if (!extra) return extra.err();
  // A missing or null extra and a missing or null otaNumber both end as no ota number.
  return Manifest{std::move(*id), std::move(*created_at), std::move(*runtime_version), std::move(assets),
                  *extra ? **extra : std::nullopt};
}

bool is_valid_file_key(std::string_view key) {
  // The checks on the whole key come first: an empty key, a leading slash or any backslash fails
  // at once.
  if (key.empty() || key.front() == '/' || key.find('\\') != std::string_view::npos) return false;
  while (true) {
    const auto slash = key.find('/');
    const std::string_view part = key.substr(0, slash);
    // The key is split on each slash. "a/./b" fails on its "." part. "a//b" and "a/" fail on an
    // empty part, the last because removing "a/" leaves an empty key.
    if (part.empty() || part == "." || part == "..") return false;
    // The last part has no slash after it, so substr takes the rest of the key, and reaching it
    // means every part passed.
    if (slash == std::string_view::npos) return true;
    key.remove_prefix(slash + 1);
  }
}

}  // namespace nomlark::ota
