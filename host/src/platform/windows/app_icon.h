#pragma once
// The app icon from the executable's own resources (host/app.rc.in), which
// hold it drawn at each size Windows asks for.

#include <windows.h>

#include <memory>
#include <type_traits>

namespace nomlark::platform {

struct IconDeleter {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// The icon of `size` x `size` pixels, from the entry nearest that size; none
// in a program without the resources.
IconHandle app_icon(HINSTANCE instance, int size);

}  // namespace nomlark::platform
