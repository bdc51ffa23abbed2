# Windows: the libraries the host needs, built with mingw from Debian's
# sources (scripts/deps-windows.sh fetches them), and header-only use of the
# libraries that allow it.
enable_language(C)
# Seam files see the wide-character API without the min/max macros.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

set(NOMLARK_WINDOWS_DEPS "${CMAKE_CURRENT_SOURCE_DIR}/../build/windows-deps/src"
    CACHE PATH "Debian source packages unpacked for the Windows build")
set(NOMLARK_EMBED_WEB "${CMAKE_CURRENT_SOURCE_DIR}/../build/host/embed_web"
    CACHE FILEPATH "embed_web built for the build machine (a cross build cannot run its own)")

function(nomlark_debian_source var name)
  file(GLOB dirs LIST_DIRECTORIES true "${NOMLARK_WINDOWS_DEPS}/${name}-[0-9]*")
  if(NOT dirs)
    message(FATAL_ERROR "No Debian source of ${name} in ${NOMLARK_WINDOWS_DEPS}: run scripts/deps-windows.sh")
  endif()
  list(GET dirs 0 dir)
  set(${var} "${dir}" PARENT_SCOPE)
endfunction()

find_package(Threads REQUIRED)

# Header-only libraries straight from Debian's headers. Only their own folders
# are put on the include path: /usr/include as a whole holds the build
# machine's C library.
set(header_root "${CMAKE_BINARY_DIR}/windows-include")
foreach(dir nlohmann spdlog fmt)
  file(MAKE_DIRECTORY "${header_root}")
  file(CREATE_LINK "/usr/include/${dir}" "${header_root}/${dir}" SYMBOLIC)
endforeach()
add_library(nomlark_json INTERFACE)
target_include_directories(nomlark_json SYSTEM INTERFACE "${header_root}")
add_library(nlohmann_json::nlohmann_json ALIAS nomlark_json)
add_library(nomlark_spdlog INTERFACE)
target_include_directories(nomlark_spdlog SYSTEM INTERFACE "${header_root}")
# Wide file names: a narrow one goes through the ANSI code page, which cannot
# name a user folder such as C:\Users\Usuário on every system.
target_compile_definitions(nomlark_spdlog INTERFACE SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY SPDLOG_WCHAR_FILENAMES)
add_library(spdlog::spdlog ALIAS nomlark_spdlog)

# Brotli: the decoder (the embedded build's lookups).
nomlark_debian_source(brotli_src brotli)
file(GLOB brotli_sources "${brotli_src}/c/common/*.c" "${brotli_src}/c/dec/*.c")
add_library(nomlark_brotlidec STATIC ${brotli_sources})
target_include_directories(nomlark_brotlidec SYSTEM PUBLIC "${brotli_src}/c/include")
add_library(nomlark::brotli ALIAS nomlark_brotlidec)

# libsodium: the source package has no configure script, so its C files are
# compiled directly with what configure would have found for x86-64 mingw.
nomlark_debian_source(sodium_src libsodium)
file(STRINGS "${sodium_src}/configure.ac" sodium_ac REGEX "^(AC_INIT|SODIUM_LIBRARY_VERSION_(MAJOR|MINOR)=)")
string(REGEX MATCH "AC_INIT\\(\\[libsodium\\],\\[([0-9.]+)\\]" _ "${sodium_ac}")
set(VERSION "${CMAKE_MATCH_1}")
string(REGEX MATCH "MAJOR=([0-9]+)" _ "${sodium_ac}")
set(SODIUM_LIBRARY_VERSION_MAJOR "${CMAKE_MATCH_1}")
string(REGEX MATCH "MINOR=([0-9]+)" _ "${sodium_ac}")
set(SODIUM_LIBRARY_VERSION_MINOR "${CMAKE_MATCH_1}")
set(SODIUM_LIBRARY_MINIMAL_DEF "")
# The public headers are copied so that the generated version.h sits beside
# the export.h it includes.
set(sodium_include "${CMAKE_BINARY_DIR}/sodium-include")
file(COPY "${sodium_src}/src/libsodium/include/" DESTINATION "${sodium_include}" PATTERN "*.in" EXCLUDE)
configure_file("${sodium_src}/src/libsodium/include/sodium/version.h.in" "${sodium_include}/sodium/version.h" @ONLY)
file(GLOB_RECURSE sodium_sources "${sodium_src}/src/libsodium/*.c")
add_library(nomlark_sodium STATIC ${sodium_sources})
target_include_directories(nomlark_sodium SYSTEM PUBLIC "${sodium_include}")
target_include_directories(nomlark_sodium PRIVATE "${sodium_include}/sodium")
target_compile_definitions(nomlark_sodium PUBLIC SODIUM_STATIC
                           PRIVATE CONFIGURED=1 NATIVE_LITTLE_ENDIAN=1 HAVE_TI_MODE=1)
target_compile_options(nomlark_sodium PRIVATE -w)
target_link_libraries(nomlark_sodium PRIVATE advapi32)
add_library(nomlark::sodium ALIAS nomlark_sodium)

# libmicrohttpd: built once per machine by scripts/deps-windows.sh, with its
# own configure script, beside the sources.
nomlark_debian_source(mhd_src libmicrohttpd)
get_filename_component(mhd_name "${mhd_src}" NAME)
set(mhd_library "${NOMLARK_WINDOWS_DEPS}/../build/${mhd_name}/src/microhttpd/.libs/libmicrohttpd.a")
if(NOT EXISTS "${mhd_library}")
  message(FATAL_ERROR "No ${mhd_library}: run scripts/deps-windows.sh")
endif()
add_library(nomlark_mhd STATIC IMPORTED)
set_target_properties(nomlark_mhd PROPERTIES IMPORTED_LOCATION "${mhd_library}")
target_include_directories(nomlark_mhd SYSTEM INTERFACE "${mhd_src}/src/include")
target_link_libraries(nomlark_mhd INTERFACE ws2_32)
add_library(nomlark::mhd ALIAS nomlark_mhd)

# The WebView2 SDK from NuGet: its headers, and the loader DLL that every
# executable making web views carries beside itself (the loader's static
# library is built for MSVC only).
set(NOMLARK_WEBVIEW2_SDK "${CMAKE_CURRENT_SOURCE_DIR}/../build/windows-deps/webview2"
    CACHE PATH "WebView2 SDK restored from NuGet")
if(NOT EXISTS "${NOMLARK_WEBVIEW2_SDK}/build/native/include/WebView2.h")
  message(FATAL_ERROR "No WebView2 SDK in ${NOMLARK_WEBVIEW2_SDK}: run scripts/deps-windows.sh")
endif()
set(NOMLARK_WEBVIEW2_LOADER "${NOMLARK_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll")
# The SDK includes "EventToken.h"; mingw-w64 names it eventtoken.h, which a
# case-sensitive file system tells apart.
set(webview2_include "${CMAKE_BINARY_DIR}/webview2-include")
file(CONFIGURE OUTPUT "${webview2_include}/EventToken.h" CONTENT "#include <eventtoken.h>\n")
add_library(nomlark_webview2 INTERFACE)
target_include_directories(nomlark_webview2 SYSTEM INTERFACE
  "${webview2_include}" "${NOMLARK_WEBVIEW2_SDK}/build/native/include")
target_link_libraries(nomlark_webview2 INTERFACE ole32 uuid)

function(nomlark_webview2_loader_beside target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${NOMLARK_WEBVIEW2_LOADER}" "$<TARGET_FILE_DIR:${target}>"
    VERBATIM)
endfunction()

# The application manifest (resources/windows/app.manifest) of an executable
# that makes web views: per-monitor DPI awareness from the start, among the rest.
enable_language(RC)
set(NOMLARK_WINDOWS_RESOURCES "${CMAKE_CURRENT_LIST_DIR}/../resources/windows")
function(nomlark_app_manifest target)
  set(rc "${NOMLARK_WINDOWS_RESOURCES}/app_manifest.rc")
  target_sources(${target} PRIVATE "${rc}")
  set_source_files_properties("${rc}" TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS "-I${NOMLARK_WINDOWS_RESOURCES}"
    OBJECT_DEPENDS "${NOMLARK_WINDOWS_RESOURCES}/app.manifest")
endfunction()

# The WebView2 runtime stand-in of the tests (tests/webview2_standin), put
# beside an executable under the loader's name.
function(nomlark_webview2_standin_beside target)
  add_dependencies(${target} webview2_standin)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:webview2_standin>"
            "$<TARGET_FILE_DIR:${target}>/WebView2Loader.dll"
    VERBATIM)
endfunction()

# The resources of every host executable (src/host/app.rc.in): the app icon
# (made by cmake/app-icon.cmake) and the version information. The icon's
# tools are looked up here too, so that a missing one stops the configuration
# rather than the build.
include(${CMAKE_CURRENT_LIST_DIR}/product_identity.cmake)
find_program(NOMLARK_ICOTOOL icotool REQUIRED)
find_program(NOMLARK_IMAGEMAGICK convert-im6.q16 REQUIRED)
set(app_resources "${CMAKE_BINARY_DIR}/app-resources")
set(NOMLARK_APP_ICO "${app_resources}/nomlark.ico")
add_custom_command(OUTPUT "${NOMLARK_APP_ICO}"
  COMMAND ${CMAKE_COMMAND} "-DOUT=${NOMLARK_APP_ICO}" -P "${CMAKE_CURRENT_LIST_DIR}/app-icon.cmake"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/icons/128x128@2x.png" "${CMAKE_CURRENT_LIST_DIR}/app-icon.cmake"
  COMMENT "Making the app icon"
  VERBATIM)
add_custom_target(nomlark_app_icon DEPENDS "${NOMLARK_APP_ICO}")
string(REPLACE "." "," NOMLARK_VERSION_COMMAS "${NOMLARK_VERSION_QUAD}")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/src/host/app.rc.in" "${app_resources}/app.rc" @ONLY)
add_library(nomlark_app_resources OBJECT "${app_resources}/app.rc")
target_include_directories(nomlark_app_resources PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
set_source_files_properties("${app_resources}/app.rc" PROPERTIES OBJECT_DEPENDS "${NOMLARK_APP_ICO}")
add_dependencies(nomlark_app_resources nomlark_app_icon)

# GoogleTest from the sources Debian's googletest package installs.
if(NOMLARK_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()

add_executable(embed_web IMPORTED)
set_target_properties(embed_web PROPERTIES IMPORTED_LOCATION "${NOMLARK_EMBED_WEB}")

set(NOMLARK_UNPORTED_SOURCES)
