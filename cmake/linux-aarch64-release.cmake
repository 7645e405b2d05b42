# Release build of vlk for Linux aarch64 (arm64), cross-compiled with
# Debian's g++-aarch64-linux-gnu against an arm64 Debian 11 sysroot (see
# linux-release.cmake; scripts/release.sh runs it). The programs built here
# (the documentation generator at build time) run under qemu's user-mode
# emulator, which takes the program's loader and libraries from the sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VLK_TRIPLET aarch64-linux-gnu)

# Debian's cross compiler searches its own arm64 glibc headers
# (/usr/aarch64-linux-gnu/include, glibc 2.36) before the sysroot's, whatever
# --sysroot says. -nostdinc drops every default folder; this list puts back
# the C++ library's and the compiler's own, then the sysroot's, in the order
# g++ uses (the C++ headers reach the C ones with #include_next).
set(vlk_gcc_include /usr/lib/gcc-cross/aarch64-linux-gnu/12/include)
set(vlk_cxx_include /usr/aarch64-linux-gnu/include/c++/12)
set(VLK_C_INCLUDE_FOLDERS ${vlk_gcc_include})
set(VLK_CXX_INCLUDE_FOLDERS ${vlk_cxx_include} ${vlk_cxx_include}/aarch64-linux-gnu ${vlk_cxx_include}/backward
    ${vlk_gcc_include})

include(${CMAKE_CURRENT_LIST_DIR}/linux-release.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L ${VLK_SYSROOT})
