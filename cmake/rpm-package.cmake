# The .rpm of vlk, built by CPack's RPM generator with Debian's rpmbuild
# (scripts/release.sh): the files of the Debian package (debian-package.cmake)
# in the places Fedora and openSUSE use, with the settings that make two
# builds of one commit give the same bytes.

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE ${VLK_PACKAGE_REVISION})
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_RPM_PACKAGE_SUMMARY "Terminal front end of the VELKARO AI service")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
# vlk has no licence yet ("All rights reserved", packaging/debian/copyright):
# this is the word rpm's tools know for that.
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Development/Tools")
set(CPACK_RPM_PACKAGE_URL "https://velkaro.dev")
# Installed under /usr only (no "Prefix:" to move it elsewhere).
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_SOURCE_DIR}/packaging/rpm/changelog)

# rpm finds the libraries and glibc versions the program is linked with
# (libc.so.6(GLIBC_2.xx)(64bit) and the like). libcurl is opened at run time,
# so it is named here, by the name every distribution's libcurl provides.
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
set(CPACK_RPM_PACKAGE_REQUIRES "libcurl.so.4()(64bit)")

# The standard folders belong to the system's own packages, not to vlk.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST
    /usr /usr/bin /usr/share /usr/share/doc /usr/share/licenses /usr/share/man /usr/share/man/man1
    /usr/share/bash-completion /usr/share/bash-completion/completions
    /usr/share/zsh /usr/share/zsh/site-functions /usr/share/fish /usr/share/fish/vendor_completions.d)

# The program is stripped by CPack already; rpm's own post-processing would
# strip it again with the build machine's tools (of the wrong architecture for
# arm64) and add /usr/lib/.build-id links, which a package of one program
# does not need. The packager is the Debian package's maintainer. Build time and host come from SOURCE_DATE_EPOCH and a fixed
# name, file times are clamped to it.
#
# CPack of CMake 3.25 has no variable for weak dependencies, so the one tag is
# written among these lines of the .spec file's preamble: the root certificates
# that HTTPS to the hosted service needs, recommended as by the .deb. (The
# .deb's other recommendation, libedit, is not named: vlk opens Debian's
# libedit.so.2, and Fedora's and openSUSE's libedit is libedit.so.0.)
set(CPACK_RPM_SPEC_MORE_DEFINE
"Recommends: ca-certificates
%define packager ${CPACK_DEBIAN_PACKAGE_MAINTAINER}
%define __os_install_post %{nil}
%define debug_package %{nil}
%define _build_id_links none
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _source_payload w9.gzdio
%define _binary_payload w9.gzdio")

# The Debian layout differs in two places (cmake/rpm-layout.cmake, run by
# CPack on the files it is about to pack): zsh completions go to
# site-functions, the copyright file to /usr/share/licenses, and Debian's own
# changelog stays out.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-per-generator.cmake)
set(VLK_RPM_LAYOUT_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/rpm-layout.cmake)
set(CPACK_VLK_RPM_LAYOUT_SCRIPT ${VLK_RPM_LAYOUT_SCRIPT})
