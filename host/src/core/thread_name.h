#pragma once

namespace nomlark {

// Names the calling thread for debuggers and process viewers. Linux keeps
// only the first 15 bytes of a name.
void name_this_thread(const char* name);

}  // namespace nomlark
