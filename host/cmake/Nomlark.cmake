# The .cpp files of one folder that the platform builds: a file named
# *_linux.cpp or *_windows.cpp is one platform's side of a seam, and
# NOMLARK_UNPORTED_SOURCES names files the platform cannot build yet.
function(nomlark_platform_sources var dir)
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  foreach(platform linux windows)
    if(NOT platform STREQUAL NOMLARK_PLATFORM)
      list(FILTER sources EXCLUDE REGEX "_${platform}\\.cpp$")
    endif()
  endforeach()
  foreach(unported ${NOMLARK_UNPORTED_SOURCES})
    list(REMOVE_ITEM sources "${CMAKE_SOURCE_DIR}/${unported}")
  endforeach()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# The library headers that most sources include, directly or through the
# platform layer's interface: parsed once per build folder, in the
# precompiled header of nomlark_core that every module, host executable and
# fuzz target reuses (the tests have their own, with GoogleTest added).
set(NOMLARK_PCH_HEADERS
  <nlohmann/json.hpp> <spdlog/spdlog.h>
  <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <thread> <utility> <variant> <vector>)

# Not on Windows: mingw takes longer to read its precompiled header (over
# 200 MB) than to parse the headers it holds, well over twice as long.
if(NOMLARK_PLATFORM STREQUAL "windows")
  set(NOMLARK_PCH OFF)
else()
  set(NOMLARK_PCH ON)
endif()

# Unity builds: a module's or test folder's sources compiled as a few
# translation units, so that the headers they share are parsed once. GCC
# takes a source included into the unity file for a header and would warn of
# its classes holding file-local types, which only a real header must not.
# The unity sources are our own rather than CMake's, which name each source
# by its absolute path: ours name it relative to themselves, so that a clone
# elsewhere on the machine writes the same files and the compiler cache
# finds what an earlier clone compiled.
option(NOMLARK_UNITY "Compile the sources of each module and test folder together" OFF)
set(NOMLARK_UNITY_BATCH 16)
function(nomlark_unity target)
  if(NOT NOMLARK_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(dir "${binary_dir}/unity/${target}")
  set(others)
  set(units)
  set(content "")
  set(count 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      list(APPEND others "${source}")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE absolute)
    cmake_path(RELATIVE_PATH absolute BASE_DIRECTORY "${dir}" OUTPUT_VARIABLE relative)
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL NOMLARK_UNITY_BATCH)
      list(LENGTH units n)
      file(GENERATE OUTPUT "${dir}/unity_${n}.cpp" CONTENT "${content}")
      list(APPEND units "${dir}/unity_${n}.cpp")
      set(content "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    list(LENGTH units n)
    file(GENERATE OUTPUT "${dir}/unity_${n}.cpp" CONTENT "${content}")
    list(APPEND units "${dir}/unity_${n}.cpp")
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${units} ${others})
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

function(nomlark_reuse_pch target)
  if(NOMLARK_PCH)
    target_precompile_headers(${target} REUSE_FROM nomlark_core)
  endif()
endfunction()

# A module library from the .cpp files of one source folder; none when the
# platform builds none of them.
function(nomlark_module name dir)
  nomlark_platform_sources(sources "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
  list(FILTER sources EXCLUDE REGEX "/main(_[a-z]+)?\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_library(nomlark_${name} STATIC ${sources})
  target_include_directories(nomlark_${name} PUBLIC "${NOMLARK_SOURCE_ROOT}")
  target_compile_options(nomlark_${name} PRIVATE ${NOMLARK_WARNINGS})
  target_link_libraries(nomlark_${name} PUBLIC ${ARGN})
  nomlark_unity(nomlark_${name})
  if(name STREQUAL "core")
    if(NOMLARK_PCH)
      target_precompile_headers(nomlark_core PRIVATE ${NOMLARK_PCH_HEADERS})
    endif()
  else()
    nomlark_reuse_pch(nomlark_${name})
  endif()
endfunction()

# An object library that links the web build in `dir` into an executable.
function(nomlark_embed_web target dir)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  add_custom_target(${target}_files
    COMMAND embed_web "${dir}" "${out}"
    BYPRODUCTS "${out}/web.S" "${out}/web_index.cpp" "${out}/web.bin"
    DEPENDS embed_web
    COMMENT "Embedding web build ${dir}"
    VERBATIM)
  add_library(${target} OBJECT "${out}/web.S" "${out}/web_index.cpp")
  set_source_files_properties("${out}/web.S" PROPERTIES OBJECT_DEPENDS "${out}/web.bin")
  add_dependencies(${target} ${target}_files)
  target_link_libraries(${target} PUBLIC nomlark_core)
endfunction()

# A generated configuration header, nomlark_config.h, in config/<name>/.
function(nomlark_config name)
  cmake_parse_arguments(C "TRACE" "OTA_BASE_URL;OTA_PUBLIC_KEY_FILE;OTA_CA_FILE;UPDATE_FEED_URL;UPDATE_PUBKEY_FILE;UPDATE_CA_FILE" "" ${ARGN})
  file(READ "${C_OTA_PUBLIC_KEY_FILE}" NOMLARK_OTA_PUBLIC_KEY_PEM)
  file(READ "${C_UPDATE_PUBKEY_FILE}" NOMLARK_UPDATE_PUBKEY)
  string(STRIP "${NOMLARK_UPDATE_PUBKEY}" NOMLARK_UPDATE_PUBKEY)
  set(NOMLARK_OTA_BASE_URL "${C_OTA_BASE_URL}")
  set(NOMLARK_OTA_CA_FILE "${C_OTA_CA_FILE}")
  set(NOMLARK_UPDATE_FEED_URL "${C_UPDATE_FEED_URL}")
  set(NOMLARK_UPDATE_CA_FILE "${C_UPDATE_CA_FILE}")
  if(C_TRACE)
    set(NOMLARK_SHELL_TRACE true)
  else()
    set(NOMLARK_SHELL_TRACE false)
  endif()
  configure_file("${NOMLARK_SOURCE_ROOT}/host/nomlark_config.h.in"
                 "${CMAKE_BINARY_DIR}/config/${name}/nomlark_config.h" @ONLY)
endfunction()

# A host executable: one embedded web build and one configuration, on the
# platform's own main and window shell. On Windows the web views are a link
# choice as well: WEB_VIEW names the library that defines
# make_web_view_factory and make_web_bridge (platform/windows/web_view_factory.h),
# and WEBVIEW2_STANDIN puts the WebView2 runtime stand-in of the tests beside
# the executable instead of the real loader.
function(nomlark_host_executable name embed config)
  cmake_parse_arguments(H "WEBVIEW2_STANDIN" "WEB_VIEW" "" ${ARGN})
  if(NOMLARK_PLATFORM STREQUAL "windows" AND NOT H_WEB_VIEW)
    message(FATAL_ERROR "nomlark_host_executable(${name}): a Windows host needs WEB_VIEW <library>")
  endif()
  add_executable(${name} "${NOMLARK_SOURCE_ROOT}/host/main_${NOMLARK_PLATFORM}.cpp")
  target_include_directories(${name} PRIVATE "${CMAKE_BINARY_DIR}/config/${config}")
  target_compile_options(${name} PRIVATE ${NOMLARK_WARNINGS})
  target_link_libraries(${name} PRIVATE nomlark_host nomlark_${NOMLARK_PLATFORM} ${embed} ${H_WEB_VIEW})
  nomlark_reuse_pch(${name})
  if(NOMLARK_PLATFORM STREQUAL "windows")
    # A window program: no console of its own when started from Explorer.
    target_link_options(${name} PRIVATE -mwindows)
    # Its manifest, icon and version information (cmake/platform-windows.cmake).
    nomlark_app_manifest(${name})
    target_link_libraries(${name} PRIVATE nomlark_app_resources)
    if(H_WEBVIEW2_STANDIN)
      nomlark_webview2_standin_beside(${name})
    else()
      nomlark_webview2_loader_beside(${name})
    endif()
  endif()
endfunction()
