#include "links/external_links.h"

namespace nomlark::links {

Status open_external(platform::OsServices& os, const std::string& url) {
  // A byte comparison: nothing may precede the lower-case scheme.
  if (url.compare(0, 8, "https://") != 0) return Err{"only https links"};
  return os.open_url(url);
}

}  // namespace nomlark::links
