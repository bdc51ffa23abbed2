#include <pthread.h>

#include <string>

#include "core/thread_name.h"

namespace nomlark {

void name_this_thread(const char* name) {
  // Longer names are refused outright, so they are cut instead.
  pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
}

}  // namespace nomlark
