# Installation and the Debian package: the two programs, the menu entry and its icons, the
# manual pages and the documents. `cmake --build build --target package` makes
# kestrune_VERSION_ARCH.deb in the build folder. Included from the top level, where CPack
# must be set up.
include(GNUInstallDirs)

find_program(HELP2MAN help2man REQUIRED)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP gzip REQUIRED)

set(_src ${CMAKE_CURRENT_LIST_DIR})
set(_out ${CMAKE_BINARY_DIR}/packaging)
set(_made)

# Manual pages from each program's --help and --version, read as UTF-8 since the help is Russian;
# gzip -n keeps the build time out of them, so two builds of one version give the same package.
foreach(_prog kestrune-cli kestrune)
  if(NOT TARGET ${_prog})
    continue()
  endif()
  if(_prog STREQUAL "kestrune")
    set(_name "operator window of the Kestrune firm listings harvester")
  else()
    set(_name "harvest firm listings of a city directory into tables, without a window")
  endif()
  add_custom_command(OUTPUT ${_out}/${_prog}.1.gz
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --locale=C.UTF-8 --name=${_name} --output=${_out}/${_prog}.1
            $<TARGET_FILE:${_prog}>
    COMMAND ${GZIP} -9nf ${_out}/${_prog}.1
    DEPENDS ${_prog}
    COMMENT "Manual page of ${_prog}"
    VERBATIM)
  list(APPEND _made ${_out}/${_prog}.1.gz)
  install(TARGETS ${_prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${_out}/${_prog}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The icon theme looks for a bitmap of each size the menus draw; the SVG serves every other size.
set(_icon ${_src}/kestrune.svg)
foreach(_size 16 24 32 48 64 128 256)
  set(_png ${_out}/icons/${_size}x${_size}/kestrune.png)
  add_custom_command(OUTPUT ${_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}/icons/${_size}x${_size}
    COMMAND ${RSVG_CONVERT} --width=${_size} --height=${_size} --output=${_png} ${_icon}
    DEPENDS ${_icon}
    VERBATIM)
  list(APPEND _made ${_png})
  install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
endforeach()
install(FILES ${_icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_src}/kestrune.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

set(CPACK_PACKAGE_CONTACT "Kestrune developers <kestrune@example.org>" CACHE STRING "The package's maintainer")

# The changelog dpkg expects of a package; its date is the configure time, or SOURCE_DATE_EPOCH.
string(TIMESTAMP KESTRUNE_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${_src}/changelog.in ${_out}/changelog @ONLY)
add_custom_command(OUTPUT ${_out}/changelog.gz
  COMMAND ${GZIP} -9nkf ${_out}/changelog
  DEPENDS ${_out}/changelog
  VERBATIM)
list(APPEND _made ${_out}/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${_src}/copyright ${_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrune) # DOCDIR would take the project's capital

add_custom_target(kestrune_package_files ALL DEPENDS ${_made})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "harvester of firm listings from a city directory service")
set(CPACK_PACKAGE_DESCRIPTION "\
Kestrune reads a city directory service's catalog API by city and rubric,
or by free-text queries and street addresses, and writes the firms it finds
into semicolon-separated tables that a spreadsheet opens directly, with
postal codes and the e-mail addresses found on the firms' own web sites
if asked.

The package holds the operator window (kestrune) and the command-line
program (kestrune-cli). An installed program keeps its files in the user's
data folder, ~/.local/share/kestrune.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The build's umask must not reach the package: directories as dpkg expects them.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
include(CPack)
