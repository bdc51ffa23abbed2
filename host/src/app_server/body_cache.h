#pragma once
// Decoded files kept for the next request, up to a limit in bytes. Once over
// it, the files used least recently leave first.

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nomlark {

using Body = std::shared_ptr<const std::string>;

class BodyCache {
 public:
  explicit BodyCache(std::size_t byte_limit) : byte_limit_(byte_limit) {}
  BodyCache(const BodyCache&) = delete;
  BodyCache& operator=(const BodyCache&) = delete;

  // The body kept under `key`, else the one `load` makes, kept when it fits.
  // Nothing when `load` gives nothing. `load` runs without the lock, so two
  // threads may both load a missing body; the first one stored wins.
  Body get(std::string_view key, const std::function<std::optional<std::string>()>& load);

  std::size_t bytes() const;
  std::size_t byte_limit() const { return byte_limit_; }

 private:
  struct Entry {
    std::string key;
    Body body;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };

  const std::size_t byte_limit_;
  mutable std::mutex mutex_;
  std::list<Entry> recent_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator, KeyHash, std::equal_to<>> index_;
  std::size_t bytes_ = 0;
};

}  // namespace nomlark
