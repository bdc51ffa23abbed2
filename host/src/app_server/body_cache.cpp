#include "app_server/body_cache.h"

namespace nomlark {

Body BodyCache::get(std::string_view key, const std::function<std::optional<std::string>()>& load) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) {
      recent_.splice(recent_.begin(), recent_, it->second);
      return it->second->body;
    }
  }
  auto loaded = load();
  if (!loaded) return nullptr;
  Body body = std::make_shared<const std::string>(std::move(*loaded));
  if (body->size() > byte_limit_) return body;

  std::lock_guard lock(mutex_);
  if (auto it = index_.find(key); it != index_.end()) return it->second->body;
  recent_.push_front({std::string(key), body});
  index_.emplace(recent_.front().key, recent_.begin());
  bytes_ += body->size();
  while (bytes_ > byte_limit_) {
    const Entry& oldest = recent_.back();
    bytes_ -= oldest.body->size();
    index_.erase(oldest.key);
    recent_.pop_back();
  }
  return body;
}

std::size_t BodyCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace nomlark
