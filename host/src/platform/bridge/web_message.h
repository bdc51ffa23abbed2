#pragma once
// One message a page posted to the host, as a web view that delivers posted
// values as JSON text received it.

#include <string>

namespace nomlark::platform {

struct WebMessage {
  std::string json;        // the posted value as JSON text
  std::string source_url;  // URL of the document that posted it
  bool top_frame = true;
};

}  // namespace nomlark::platform
