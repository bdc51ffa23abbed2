#pragma once
// Files that appear atomically under their final name, whole or not at all.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace nomlark {

// A file written piece by piece under a temporary name, flushed to the disk
// and renamed to its final name only when complete. Dropped before that, it
// removes its temporary file. Error texts are the system's.
class StreamedFile {
 public:
  // Creates (or truncates) `temp`.
  static Result<StreamedFile> create(const std::filesystem::path& temp);
  ~StreamedFile();
  StreamedFile(StreamedFile&&) noexcept;
  StreamedFile& operator=(StreamedFile&&) noexcept;

  Status write(std::string_view bytes);
  // Flushes, closes and renames the file to `target`, replacing any file
  // there. A crash at any point leaves either the old target or the new one,
  // never a part of it.
  Status commit(const std::filesystem::path& target);

 private:
  struct Handle;
  explicit StreamedFile(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// Writes `bytes` to `temp` (replacing it) and moves it to `target`, as StreamedFile.
Status write_then_rename(const std::filesystem::path& temp, const std::filesystem::path& target,
                         std::string_view bytes);

}  // namespace nomlark
