# Linux: every library from Debian's development packages.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(MHD REQUIRED IMPORTED_TARGET libmicrohttpd)
# The HTTP client's library and the RSA check's: the web engine loads both
# into every host process anyway.
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
# The host only decodes (the web engine loads the decoder anyway); embed_web encodes.
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(spdlog REQUIRED)
find_package(Threads REQUIRED)
# -pthread on every source, as GTK's flags give it to the platform module: one
# precompiled header then fits them all (it defines _REENTRANT).
add_compile_options(-pthread)
add_library(nomlark::sodium ALIAS PkgConfig::SODIUM)
add_library(nomlark::brotli ALIAS PkgConfig::BROTLIDEC)

add_executable(embed_web tools/embed_web.cpp src/core/content_hash.cpp)
target_include_directories(embed_web PRIVATE src)
target_link_libraries(embed_web PRIVATE nomlark::brotli PkgConfig::BROTLIENC nomlark::sodium)
target_compile_options(embed_web PRIVATE ${NOMLARK_WARNINGS})

set(NOMLARK_UNPORTED_SOURCES)
