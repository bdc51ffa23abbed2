#pragma once
// The release feed: {"version", "notes", "pub_date", "platforms": {"<os>-<arch>": {"url", "signature"}}}.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "native_update/minisign.h"
#include "native_update/version.h"

namespace nomlark::native_update {

// A newer release for this platform, as the feed describes it.
struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  minisign::Signature signature;
};

// Reads the feed document. Nothing when its version is not newer than
// `current`; a newer release must carry an entry for `target` whose signature
// is a Base64-encoded minisign signature file.
Result<std::optional<Release>> read_feed(std::string_view body, const std::string& target, const Version& current);

}  // namespace nomlark::native_update
