# Release build of vlk for Linux x86_64 with a low glibc floor (see
# linux-release.cmake; scripts/release.sh runs it):
#   cmake -S . -B build-release/linux-x86_64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/linux-x86_64-release.cmake \
#     -DVLK_SYSROOT=... -DVLK_RELEASE_INCLUDE_DIR=...
# The programs run on the build machine as they are: this is not a cross
# build for CMake (no CMAKE_SYSTEM_NAME), so the documentation generator runs
# directly at build time.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VLK_TRIPLET x86_64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-release.cmake)
