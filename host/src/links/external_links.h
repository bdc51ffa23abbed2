#pragma once

#include <string>

#include "core/result.h"
#include "platform/shell.h"

namespace nomlark::links {

// Opens an https link with the system's default handler; any other text
// fails with "only https links".
Status open_external(platform::OsServices& os, const std::string& url);

}  // namespace nomlark::links
