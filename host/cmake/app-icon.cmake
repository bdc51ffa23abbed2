# Makes the app icon from the project's picture at each size Windows draws it
# (window, tray and lists at 100 to 250 %, Explorer's large views), every entry
# a bitmap: Wine, unlike Windows, takes no PNG-compressed icon entry.
# ImageMagick is called by its Debian name, as `convert` may be another program.
#   cmake -DOUT=<icon.ico> -P app-icon.cmake
# Run by the Windows build and by make-installer.cmake.
cmake_minimum_required(VERSION 3.22)
if(NOT DEFINED OUT)
  message(FATAL_ERROR "app-icon.cmake needs -DOUT=...")
endif()
find_program(icotool icotool REQUIRED)
find_program(imagemagick convert-im6.q16 REQUIRED)
set(picture "${CMAKE_CURRENT_LIST_DIR}/../icons/128x128@2x.png")
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
set(pngs)
foreach(size 16 20 24 32 40 48 64 256)
  set(png "${dir}/icon-${size}.png")
  execute_process(COMMAND "${imagemagick}" "${picture}" -resize ${size}x${size} "PNG32:${png}"
                  COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND pngs "${png}")
endforeach()
execute_process(COMMAND "${icotool}" --create --output "${OUT}" ${pngs} COMMAND_ERROR_IS_FATAL ANY)
