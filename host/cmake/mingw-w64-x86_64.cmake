# Cross-compiles the host for 64-bit Windows with Debian's mingw-w64:
#   cmake -S host -B build/windows -DCMAKE_TOOLCHAIN_FILE=host/cmake/mingw-w64-x86_64.cmake
# The posix thread model is called by name: the default (win32) one has no
# std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_ASM_COMPILER ${triple}-gcc-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debug information of line tables only: enough to place a crash, at a
# fraction of the size of full information, which mingw's linker is slow over
# in every statically linked executable.
# (Cache entries: CMake appends its own -g to the _INIT values.)
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "")

# The runtime is linked in, so an executable needs no MinGW DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test executables run under Wine in a prefix of the build's own; the build
# makes it and keeps a wineserver running while tests run.
find_program(NOMLARK_WINE NAMES wine64 wine PATHS /usr/lib/wine REQUIRED)
set(NOMLARK_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "Wine prefix the tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR
    env "WINEPREFIX=${NOMLARK_WINEPREFIX}" WINEDEBUG=-all "${NOMLARK_WINE}")
