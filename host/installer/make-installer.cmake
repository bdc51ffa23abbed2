# Builds the installer of a staged install folder. The `installer` target and
# release:publish (which signs the staged nomlark.exe first) both make theirs
# this way:
#   cmake -DSTAGE=<folder> -DWORK=<folder> -DOUTFILE=<setup.exe> [-DICON=<icon.ico>]
#         [-DVERSION=<x.y.z+n>] [-DSIGN_UNINSTALLER=<command>] -P make-installer.cmake
# STAGE holds what `cmake --install <build> --component app` put there; the
# file lists, and the app icon unless ICON names one already made, go into WORK.
# VERSION is the version of the staged program when it is not the host's own
# (release:publish reads it from the program). SIGN_UNINSTALLER is a shell
# command that signs the file named after it in place: the uninstaller is
# signed before NSIS embeds it, as it cannot be signed once written.
cmake_minimum_required(VERSION 3.22)

foreach(var STAGE WORK OUTFILE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make-installer.cmake needs -D${var}=...")
  endif()
endforeach()

# makensis comes with scripts/deps-windows.sh.
find_program(makensis makensis REQUIRED)
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/product_identity.cmake")

if(DEFINED VERSION)
  if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(-[0-9A-Za-z.-]+)?\\+([0-9]+)$")
    message(FATAL_ERROR "VERSION must look like 1.2.3+4 (got ${VERSION})")
  endif()
  set(NOMLARK_VERSION "${VERSION}")
  set(NOMLARK_VERSION_QUAD "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.${CMAKE_MATCH_5}")
endif()
set(sign_uninstaller)
if(DEFINED SIGN_UNINSTALLER)
  set(sign_uninstaller "-DSIGN_UNINSTALLER=${SIGN_UNINSTALLER}")
endif()

set(OUT "${WORK}")
include("${CMAKE_CURRENT_LIST_DIR}/file-lists.cmake")

if(NOT DEFINED ICON)
  set(ICON "${WORK}/nomlark.ico")
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DOUT=${ICON}" -P "${CMAKE_CURRENT_LIST_DIR}/../cmake/app-icon.cmake"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()

execute_process(
  COMMAND "${makensis}" -V2 -WX -NOCD
          "-DPRODUCT=${NOMLARK_PRODUCT_NAME}" "-DVERSION=${NOMLARK_VERSION}" "-DVERSION_QUAD=${NOMLARK_VERSION_QUAD}"
          "-DIDENTIFIER=${NOMLARK_IDENTIFIER}" "-DCOMPANY=${NOMLARK_COMPANY}" "-DICON=${ICON}"
          "-DFILES=${WORK}/install-files.nsh" "-DREMOVE_FILES=${WORK}/remove-files.nsh"
          "-DOUTFILE=${OUTFILE}" ${sign_uninstaller} "${CMAKE_CURRENT_LIST_DIR}/nomlark.nsi"
  COMMAND_ERROR_IS_FATAL ANY)
