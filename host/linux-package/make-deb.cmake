# Builds the Debian package of the Linux host from a built program:
#   cmake -DPROGRAM=<built nomlark> -DWORK=<folder> -DOUTDIR=<folder> -P make-deb.cmake
# writes OUTDIR/nomlark_<version>_amd64.deb, the version being the host's own
# (product_identity.cmake), and beside it nomlark_<version>_amd64.debug, the
# program's debug information that the package leaves out. The tree the
# package installs is staged in WORK/debian/nomlark:
#   /usr/bin/nomlark                            the program, stripped
#   /usr/share/applications/<id>.desktop        its desktop entry
#   /usr/share/icons/hicolor/<n>x<n>/apps/<id>.png   the app icon, made from the project's picture
#   /usr/share/metainfo/<id>.metainfo.xml       AppStream metadata
#   /usr/share/man/man1/nomlark.1.gz            the manual page
#   /usr/share/doc/nomlark/{copyright,changelog.gz}
#   /usr/share/nomlark/installed-by-package     tells the host that the package
#                                               manager brings its updates
# The package has no maintainer scripts: the per-user data folders are the
# users' own, and upgrading, removing or purging the package never touches
# them; the desktop's menus and icon caches follow through dpkg's triggers.
# The release date (metadata, changelog, manual page) is SOURCE_DATE_EPOCH,
# else the time of the checked-out commit, so that a package made again from
# the same sources holds the same files.
cmake_minimum_required(VERSION 3.22)

foreach(var PROGRAM WORK OUTDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make-deb.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "no program at ${PROGRAM}: build the host first (make host)")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/../cmake/product_identity.cmake")
set(here "${CMAKE_CURRENT_LIST_DIR}")
set(package nomlark)
set(arch amd64)
set(maintainer "${NOMLARK_COMPANY} <support@nomlark.app>")
find_program(imagemagick convert-im6.q16 REQUIRED)
find_program(dpkg_deb dpkg-deb REQUIRED)
find_program(dpkg_shlibdeps dpkg-shlibdeps REQUIRED)
find_program(objcopy objcopy REQUIRED)
find_program(strip strip REQUIRED)
find_program(gzip gzip REQUIRED)

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# The release date.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C "${here}" log -1 --format=%ct OUTPUT_VARIABLE epoch
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_failed)
  if(git_failed OR NOT epoch MATCHES "^[0-9]+$")
    string(TIMESTAMP epoch "%s" UTC)
  endif()
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
string(TIMESTAMP RELEASE_DATE "%Y-%m-%d" UTC)
execute_process(COMMAND date -u -R -d "@${epoch}" OUTPUT_VARIABLE changelog_date
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(root "${WORK}/debian/${package}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${root}/usr/bin" "${root}/usr/share/applications" "${root}/usr/share/metainfo"
     "${root}/usr/share/man/man1" "${root}/usr/share/doc/${package}" "${root}/usr/share/nomlark" "${root}/DEBIAN")

# The program without its debug information, which is kept beside the package
# (found by the program's build id).
set(program "${root}/usr/bin/nomlark")
set(debug "${OUTDIR}/${package}_${NOMLARK_VERSION}_${arch}.debug")
run("${objcopy}" --only-keep-debug --compress-debug-sections "${PROGRAM}" "${debug}")
run("${strip}" --remove-section=.comment --remove-section=.note --strip-unneeded -o "${program}" "${PROGRAM}")
file(CHMOD "${program}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The app icon at the sizes desktops draw it, from the picture the Windows
# icon is made of (256 px: no larger size is made up).
set(picture "${here}/../icons/128x128@2x.png")
foreach(size 16 22 24 32 48 64 128 256)
  set(dir "${root}/usr/share/icons/hicolor/${size}x${size}/apps")
  file(MAKE_DIRECTORY "${dir}")
  run("${imagemagick}" "${picture}" -resize ${size}x${size} -strip "PNG32:${dir}/${NOMLARK_IDENTIFIER}.png")
endforeach()

configure_file("${here}/nomlark.desktop.in" "${root}/usr/share/applications/${NOMLARK_IDENTIFIER}.desktop" @ONLY)
configure_file("${here}/metainfo.xml.in" "${root}/usr/share/metainfo/${NOMLARK_IDENTIFIER}.metainfo.xml" @ONLY)
configure_file("${here}/nomlark.1.in" "${WORK}/nomlark.1" @ONLY)
file(COPY_FILE "${here}/copyright" "${root}/usr/share/doc/${package}/copyright")
file(WRITE "${root}/usr/share/nomlark/installed-by-package"
     "Installed by the ${package} package: the system's software updates bring new versions.\n")
file(WRITE "${WORK}/changelog"
     "${package} (${NOMLARK_VERSION}) stable; urgency=medium\n\n"
     "  * Release ${NOMLARK_VERSION} of ${NOMLARK_PRODUCT_NAME} for the Linux desktop.\n\n"
     " -- ${maintainer}  ${changelog_date}\n")
foreach(pair "nomlark.1:usr/share/man/man1/nomlark.1.gz" "changelog:usr/share/doc/${package}/changelog.gz")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  execute_process(COMMAND "${gzip}" -9n -c "${WORK}/${from}" OUTPUT_FILE "${root}/${to}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Dependencies: the packages of the shared libraries the program links, at
# the versions whose symbols it uses. dpkg-shlibdeps reads the package's name
# from a debian/control of its own.
file(WRITE "${WORK}/debian/control" "Source: ${package}\n\nPackage: ${package}\nArchitecture: ${arch}\n")
execute_process(COMMAND "${dpkg_shlibdeps}" -O -e "debian/${package}/usr/bin/nomlark" WORKING_DIRECTORY "${WORK}"
                OUTPUT_VARIABLE shlibs OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT shlibs MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps named no dependencies: ${shlibs}")
endif()
set(depends "${CMAKE_MATCH_1}")

# Every file and folder as dpkg installs it: root's, u=rwX,go=rX.
execute_process(COMMAND chmod -R u=rwX,go=rX "${root}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND du -sk --exclude=DEBIAN "${root}" OUTPUT_VARIABLE size COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "^[0-9]+" size "${size}")

file(WRITE "${root}/DEBIAN/control"
"Package: ${package}
Version: ${NOMLARK_VERSION}
Architecture: ${arch}
Maintainer: ${maintainer}
Installed-Size: ${size}
Depends: ${depends}
Section: utils
Priority: optional
Homepage: https://nomlark.app/
Description: companion app with a cat, habits and focus sessions
 ${NOMLARK_PRODUCT_NAME} keeps your habits and focus sessions with a cat that lives in
 a room you furnish: daily check-ins earn coins for the room shop, focus
 sessions and runs can be shared with friends, and the cat remembers how
 your days went.
 .
 The desktop app shows the focus timer and voice room status in the tray
 and offers desktop widgets; its interface updates itself over the network.
")
file(GLOB_RECURSE files RELATIVE "${root}" "${root}/usr/*")
list(SORT files)
execute_process(COMMAND md5sum ${files} WORKING_DIRECTORY "${root}" OUTPUT_FILE "${root}/DEBIAN/md5sums"
                COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${root}/DEBIAN/control" "${root}/DEBIAN/md5sums" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(deb "${OUTDIR}/${package}_${NOMLARK_VERSION}_${arch}.deb")
run("${dpkg_deb}" --root-owner-group -Zxz --build "${root}" "${deb}")
message(STATUS "Built ${deb}")
