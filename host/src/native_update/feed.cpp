#include "native_update/feed.h"

#include "core/json_read.h"

namespace nomlark::native_update {
namespace {

Err invalid_feed(const std::string& why) { return Err{"invalid release feed: " + why}; }

Result<std::string> required_string(const Json& object, const char* name, const std::string& where) {
  const auto it = object.find(name);
  if (it == object.end()) return invalid_feed(where + missing_field(name).text);
  auto text = read_string(*it);
  if (!text) return invalid_feed(where + name + ": " + text.error());
  return text;
}

Result<std::string> optional_string(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::string();
  auto text = read_string(*it);
  if (!text) return invalid_feed(std::string(name) + ": " + text.error());
  return text;
}

}  // namespace

Result<std::optional<Release>> read_feed(std::string_view body, const std::string& target, const Version& current) {
  auto doc = parse_json(body);
  if (!doc) return invalid_feed(doc.error());
  if (!doc->is_object()) return invalid_feed(invalid_type(*doc, "a map").text);

  Release release;
  auto version = required_string(*doc, "version", "");
  if (!version) return version.err();
  release.version = std::move(*version);
  const auto parsed = parse_version(release.version);
  if (!parsed) return invalid_feed("version: " + parsed.error());
  auto notes = optional_string(*doc, "notes");
  if (!notes) return notes.err();
  release.notes = std::move(*notes);
  auto pub_date = optional_string(*doc, "pub_date");
  if (!pub_date) return pub_date.err();
  release.pub_date = std::move(*pub_date);
  const auto platforms = doc->find("platforms");
  if (platforms == doc->end()) return invalid_feed(missing_field("platforms").text);
  if (!platforms->is_object()) return invalid_feed("platforms: " + invalid_type(*platforms, "a map").text);

  if (compare_versions(*parsed, current) <= 0) return std::optional<Release>();

  const auto entry = platforms->find(target);
  if (entry == platforms->end()) return Err{"the release feed has no download for " + target};
  const std::string where = "platforms." + target + ": ";
  if (!entry->is_object()) return invalid_feed(where + invalid_type(*entry, "a map").text);
  auto url = required_string(*entry, "url", where);
  if (!url) return url.err();
  release.url = std::move(*url);
  const auto signature_b64 = required_string(*entry, "signature", where);
  if (!signature_b64) return signature_b64.err();
  const auto signature_text = minisign::decode_base64(*signature_b64);
  if (!signature_text) return invalid_feed(where + "signature: " + signature_text.error());
  auto signature = minisign::parse_signature(*signature_text);
  if (!signature) return invalid_feed(where + signature.error());
  release.signature = std::move(*signature);
  return std::optional<Release>(std::move(release));
}

}  // namespace nomlark::native_update
