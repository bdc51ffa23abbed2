#include "core/atomic_file.h"

namespace nomlark {

Status write_then_rename(const std::filesystem::path& temp, const std::filesystem::path& target,
                         std::string_view bytes) {
  auto file = StreamedFile::create(temp);
  if (!file) return file.err();
  if (auto written = file->write(bytes); !written) return written;
  return file->commit(target);
}

}  // namespace nomlark
