#pragma once
// Blobs that downloads in progress rely on before any update in the state
// names them: files they stored, files they found stored and will reuse, and
// their temporary files. Blob collection spares them until the download ends.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace nomlark::ota {

class StagingClaims {
 public:
  // One download's claims, given back together when it is destroyed. The
  // download writes its pending update first, so a claimed blob is always
  // named by a claim or by the state.
  class Claim {
   public:
    explicit Claim(StagingClaims& owner) : owner_(&owner) {}
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    // From now on collection keeps the blob `hash` and its temporary files.
    void add(const std::string& hash);

   private:
    StagingClaims* owner_;
    std::vector<std::string> hashes_;
  };

  // Changes whenever a claim is given back.
  uint64_t generation();

  // Deletes every file of `blob_dir` that is neither named in `referenced`
  // nor claimed, and answers true; answers false without deleting anything
  // when a claim was given back since `generation` was read (its download may
  // have named blobs that `referenced` misses).
  bool sweep(const std::filesystem::path& blob_dir, const std::set<std::string>& referenced, uint64_t generation);

 private:
  std::mutex mutex_;
  std::map<std::string, unsigned> claimed_;  // hash -> downloads claiming it
  uint64_t generation_ = 0;
};

// The temporary name for the blob `hash`: "<hash>.<16 hex digits>.tmp", with
// random digits so that two downloads of one file never share it.
std::string temporary_blob_name(const std::string& hash);

}  // namespace nomlark::ota
