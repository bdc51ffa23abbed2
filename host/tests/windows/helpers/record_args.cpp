// Stands in for a downloaded installer: writes the arguments it was started
// with, one a line, to a file named after itself with ".args" added.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::ofstream out(std::filesystem::path(self + L".args.part"), std::ios::binary);
  for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  out.close();
  // Appears whole: the test reads it as soon as the name exists.
  MoveFileExW((self + L".args.part").c_str(), (self + L".args").c_str(), MOVEFILE_REPLACE_EXISTING);
  return 0;
}
