#pragma once
// Icons from PNG bytes. Windows takes PNG-compressed icons only in some
// places (and Wine in none), so the picture is decoded with WIC and the icon
// built from its pixels.

#include <windows.h>

#include <memory>
#include <span>

#include "core/result.h"

namespace nomlark::platform {

struct IconDeleter {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// An icon of `size` x `size` pixels from the PNG. COM must be initialized on
// the calling thread.
Result<IconHandle> icon_from_png(std::span<const unsigned char> png, int size);

}  // namespace nomlark::platform
