// Stands in for a running host that an upgrade finds: it runs, holding its
// executable, until the test ends it.
#include <windows.h>

int main() {
  Sleep(INFINITE);
  return 0;
}
