# Builds the installer of a staged install folder. The `installer` target and
# release:publish (which signs the staged nomlark.exe first) both make theirs
# this way:
#   cmake -DSTAGE=<folder> -DWORK=<folder> -DOUTFILE=<setup.exe> -P make-installer.cmake
# STAGE holds what `cmake --install <build> --component app` put there; the
# file lists and the icon go into WORK.
cmake_minimum_required(VERSION 3.22)

foreach(var STAGE WORK OUTFILE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make-installer.cmake needs -D${var}=...")
  endif()
endforeach()

# Both come with scripts/deps-windows.sh.
find_program(makensis makensis REQUIRED)
find_program(icotool icotool REQUIRED)
include("${CMAKE_CURRENT_LIST_DIR}/product.cmake")

set(OUT "${WORK}")
include("${CMAKE_CURRENT_LIST_DIR}/file-lists.cmake")

# NSIS reads icons only as .ico; icotool stores the picture as a bitmap entry.
set(icon "${WORK}/nomlark.ico")
execute_process(
  COMMAND "${icotool}" --create --output "${icon}" "${CMAKE_CURRENT_LIST_DIR}/../icons/128x128.png"
  COMMAND_ERROR_IS_FATAL ANY)

execute_process(
  COMMAND "${makensis}" -V2 -WX -NOCD
          "-DVERSION=${version}" "-DVERSION_QUAD=${version_quad}" "-DIDENTIFIER=${identifier}"
          "-DICON=${icon}" "-DFILES=${WORK}/install-files.nsh" "-DREMOVE_FILES=${WORK}/remove-files.nsh"
          "-DOUTFILE=${OUTFILE}" "${CMAKE_CURRENT_LIST_DIR}/nomlark.nsi"
  COMMAND_ERROR_IS_FATAL ANY)
