# The Windows build (cross-built with cmake/mingw-w64-x86_64.cmake): a header
# folder for Asio (header-only) taken from the build machine, the system libraries Asio needs, and GoogleTest built from
# its sources with the cross compiler.
if(VLK_BUILD_BENCH OR VLK_BUILD_FUZZ OR VLK_SANITIZE)
  message(FATAL_ERROR "benchmarks, fuzz targets and sanitizer builds are Linux-only")
endif()

# Asio comes from the build machine's /usr/include. Adding /usr/include itself
# would let its C library headers shadow MinGW's, so Asio gets a folder of its
# own that holds only links to it.
set(VLK_HOST_INCLUDE_DIR /usr/include CACHE PATH "where Asio's headers are found")
function(vlk_header_folder folder)
  set(path ${CMAKE_BINARY_DIR}/include-${folder})
  file(MAKE_DIRECTORY ${path})
  foreach(entry IN LISTS ARGN)
    if(NOT EXISTS ${VLK_HOST_INCLUDE_DIR}/${entry})
      message(FATAL_ERROR "${VLK_HOST_INCLUDE_DIR}/${entry} is missing (scripts/install-deps.sh installs it)")
    endif()
    file(CREATE_LINK ${VLK_HOST_INCLUDE_DIR}/${entry} ${path}/${entry} SYMBOLIC)
  endforeach()
  include_directories(SYSTEM ${path})
endfunction()
vlk_header_folder(asio asio asio.hpp)

# vlk.exe's resources (packaging/windows/vlk.rc), compiled by MinGW's windres.
enable_language(RC)

# Asio's sockets and its completion ports.
link_libraries(ws2_32 mswsock)

# GoogleTest and GoogleMock from Debian's sources (googletest package),
# compiled like the rest with the cross compiler.
set(VLK_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's source tree")
macro(vlk_windows_googletest)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its own CMake files name the targets GTest::gtest, GTest::gmock and so on.
  add_subdirectory(${VLK_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Someone else's code: a warning of a newer compiler in it fails nothing.
  foreach(target gtest gtest_main gmock gmock_main)
    target_compile_options(${target} PRIVATE -Wno-error)
  endforeach()
endmacro()

# Reproducible builds: the same sources give the same vlk.exe in any folder and
# at any time. The linker writes no link time into the PE header (nor, with it,
# a checksum that changes), and the source and build folders are mapped out of
# any file name the compiler keeps (__FILE__, debug information).
add_link_options(-Wl,--no-insert-timestamp)
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
