#pragma once

namespace nomlark {

// The id the operating system gives this process.
unsigned long process_id();

}  // namespace nomlark
