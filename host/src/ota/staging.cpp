#include "ota/staging.h"

#include <cstdio>
#include <optional>
#include <random>
#include <system_error>

namespace nomlark::ota {

StagingClaims::Claim::~Claim() {
  std::lock_guard lock(owner_->mutex_);
  for (const auto& hash : hashes_) {
    const auto it = owner_->claimed_.find(hash);
    if (--it->second == 0) owner_->claimed_.erase(it);
  }
  ++owner_->generation_;
}

void StagingClaims::Claim::add(const std::string& hash) {
  hashes_.push_back(hash);
  std::lock_guard lock(owner_->mutex_);
  ++owner_->claimed_[hash];
}

uint64_t StagingClaims::generation() {
  std::lock_guard lock(mutex_);
  return generation_;
}

namespace {

// A wide file name on Windows may hold a lone surrogate, which is no UTF-8
// text: path::string() throws on it.
std::optional<std::string> name_text(const std::filesystem::path& name) {
  try {
    return name.string();
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
}

}  // namespace

bool StagingClaims::sweep(const std::filesystem::path& blob_dir, const std::set<std::string>& referenced,
                          uint64_t generation) {
  // Held while deleting, so a download cannot claim and reuse a blob that is
  // being deleted: its claim comes either before (and is seen) or after (and
  // finds the blob gone).
  std::lock_guard lock(mutex_);
  if (generation != generation_) return false;
  std::error_code ec;
  std::filesystem::directory_iterator it(blob_dir, ec);
  if (ec) return true;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return true;
    const auto text = name_text(it->path().filename());
    // The host never writes a name that is no text: such a file is left alone.
    if (!text) continue;
    const std::string& name = *text;
    if (referenced.count(name)) continue;
    // A blob or a temporary file of a claimed hash: the hash is the name up to the first dot.
    if (claimed_.count(name.substr(0, name.find('.')))) continue;
    std::error_code ignored;
    if (it->is_directory(ignored)) continue;
    std::filesystem::remove(it->path(), ignored);
  }
  return true;
}

std::string temporary_blob_name(const std::string& hash) {
  std::random_device random;
  const uint64_t value = (uint64_t{random()} << 32) | random();
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return hash + "." + digits + ".tmp";
}

}  // namespace nomlark::ota
