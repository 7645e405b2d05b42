# The Debian package of vlk, built by CPack (scripts/package.sh, and
# scripts/release.sh for each architecture): the program, its manual page and
# its shell completions under /usr. The stand-in service is a development tool
# and has no install rule, so it is not in the package. The .rpm
# (cmake/rpm-package.cmake) shares these settings.

include(GNUInstallDirs)

set(VLK_PACKAGE_REVISION 1)
set(VLK_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)

# Debian wants its own changelog compressed, with no name or time inside.
set(VLK_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${VLK_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND gzip -9 -n -c ${VLK_DEBIAN_DIR}/changelog > ${VLK_CHANGELOG_GZ}
  DEPENDS ${VLK_DEBIAN_DIR}/changelog
  VERBATIM)
add_custom_target(vlk_package_files ALL DEPENDS ${VLK_CHANGELOG_GZ})
install(FILES ${VLK_DEBIAN_DIR}/copyright ${VLK_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vlk COMPONENT vlk)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vlk)
set(CPACK_PACKAGE_VENDOR "vlk maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terminal front end of the VELKARO AI service")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VLK_PACKAGE_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "vlk maintainers <vlk@velkaro.dev>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velkaro.dev")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vlk talks to the VELKARO service, a remote AI service that chats, runs named
agents and generates code. Run it in a terminal, in the folder of the project
at hand: vlk chat, vlk agent NAME TASK, vlk build PROMPT -o DIR, vlk init and
vlk monitor.")
# dpkg-shlibdeps finds the libraries the program is linked with. libcurl is
# opened at run time, on the first request, so dpkg cannot see it: it is named
# here. The line editor of the interactive chat is loaded the same way, but
# chat works without it (plain line input), so it is only recommended, as are
# the root certificates that HTTPS to the hosted service needs.
# libcurl 7.74 (Debian 11) is the oldest that vlk is tested with (the release
# checks run it there).
set(VLK_LIBCURL_FLOOR 7.74.0)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, libedit2")
if(VLK_GLIBC_FLOOR_VERSION)
  # A release build (scripts/release.sh) names the glibc floor that it read
  # from the program's symbol versions; dpkg-shlibdeps would read the build
  # machine's glibc, of the wrong architecture for arm64.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${VLK_GLIBC_FLOOR_VERSION}), libcurl4 (>= ${VLK_LIBCURL_FLOOR})")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= ${VLK_LIBCURL_FLOOR})")
endif()
# Debian's names of the architectures (a cross build is not the machine's own).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
