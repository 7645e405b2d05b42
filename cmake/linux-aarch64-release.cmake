# Release build of vlk for Linux aarch64 (arm64), cross-compiled with
# Debian's g++-aarch64-linux-gnu against an arm64 Debian 11 sysroot (see
# linux-release.cmake; scripts/release.sh runs it). The programs built here
# (the documentation generator at build time) run under qemu's user-mode
# emulator, which takes the program's loader and libraries from the sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VLK_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-release.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L ${VLK_SYSROOT})
