#pragma once
// The few facts about a URL text the host needs, read without normalising it
// the way a browser would: a URL that needs that to mean something reads as
// nothing.

#include <optional>
#include <string>
#include <string_view>

namespace nomlark {

// The lower-case scheme of an absolute URL ("HTTPS://x" -> "https"), or
// nothing when the URL does not start with one.
std::optional<std::string> url_scheme(std::string_view url);

// The origin of a URL with a host: "scheme://host[:port]", scheme and host in
// lower case, the port in decimal and left out when it is the scheme's
// default (80 for http, 443 for https); user and password are no part of it.
// Nothing for URLs without one ("about:blank", "data:...", "mailto:...") and
// for a host or port that is not plainly one.
std::optional<std::string> url_origin(std::string_view url);

// Whether both URLs have an origin and it is the same one.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace nomlark
