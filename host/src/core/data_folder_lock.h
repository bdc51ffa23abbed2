#pragma once
// The data folder belongs to one host at a time. A host holds a lock on a
// file in the folder for its whole life; the system lets it go when the
// process ends, a crash included, so a host that died never keeps the next
// one out. The lock is the guard whatever the session offers for finding
// the running host (a session bus may be missing).

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "core/result.h"

namespace nomlark {

class DataFolderLock {
 public:
  virtual ~DataFolderLock() = default;
  // Replaces what a later launch reads about this host (see HeldElsewhere).
  virtual void note(const std::string& text) = 0;
};

// Another process holds the lock; `note` is what it wrote (may be empty).
struct HeldElsewhere {
  std::string note;
};

using DataFolderLockOutcome = std::variant<std::unique_ptr<DataFolderLock>, HeldElsewhere>;

// The name of the lock file in the data folder.
inline constexpr char kDataFolderLockName[] = "host.lock";

// Takes the lock of `folder` (made first when missing) for this process,
// without waiting.
Result<DataFolderLockOutcome> lock_data_folder(const std::filesystem::path& folder);

}  // namespace nomlark
