#include <windows.h>

#include <stdexcept>

#include "support/stack_thread.h"

namespace nomlark::testing {

void run_with_stack(std::size_t bytes, const std::function<void()>& work) {
  HANDLE thread = CreateThread(
      nullptr, bytes,
      [](void* arg) -> DWORD {
        (*static_cast<const std::function<void()>*>(arg))();
        return 0;
      },
      const_cast<std::function<void()>*>(&work), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) throw std::runtime_error("CreateThread failed");
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

}  // namespace nomlark::testing
