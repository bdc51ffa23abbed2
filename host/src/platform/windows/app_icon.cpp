#include "platform/windows/app_icon.h"

#include "platform/windows/app_resources.h"

namespace nomlark::platform {

IconHandle app_icon(HINSTANCE instance, int size) {
  return IconHandle(static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(NOMLARK_APP_ICON), IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
}

}  // namespace nomlark::platform
