#pragma once
// The OTA build record shared by the OTA updater and the app server, and the
// served-build slot: the build the app server answers from right now.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace nomlark {

struct FileRef {
  std::string hash;  // content hash: unpadded base64url SHA-256, 43 characters
  bool embedded = false;
  bool operator==(const FileRef&) const = default;
};

struct Update {
  std::string id;
  std::string created_at;
  std::string runtime_version;
  std::optional<uint64_t> number;
  std::map<std::string, FileRef> files;  // file key -> file, ascending byte order
  bool operator==(const Update&) const = default;
};

// Reader-writer slot around the optional active OTA build. Readers (the app
// server, ota_running) hold the read lock only for one lookup.
class ServedBuildSlot {
 public:
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return f(build_);
  }
  void store(std::optional<Update> build) {
    std::unique_lock lock(mutex_);
    build_ = std::move(build);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<Update> build_;
};

}  // namespace nomlark
