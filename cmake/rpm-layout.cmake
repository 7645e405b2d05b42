# Run by cpack on the files staged for the .rpm, before it packs them: the
# places where Fedora and openSUSE differ from Debian.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
if(NOT EXISTS ${root}/bin/vlk)
  message(FATAL_ERROR "rpm-layout.cmake: no staged program under ${root}")
endif()
file(MAKE_DIRECTORY ${root}/share/zsh/site-functions ${root}/share/licenses/vlk)
file(RENAME ${root}/share/zsh/vendor-completions/_vlk ${root}/share/zsh/site-functions/_vlk)
file(REMOVE_RECURSE ${root}/share/zsh/vendor-completions)
file(RENAME ${root}/share/doc/vlk/copyright ${root}/share/licenses/vlk/copyright)
file(REMOVE_RECURSE ${root}/share/doc/vlk)
