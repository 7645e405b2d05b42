# Cross-building the Windows console program (vlk.exe, 64-bit) on Debian with
# MinGW-w64. The "-posix" compilers are the ones whose C++ library has
# std::thread and std::mutex. Everything is linked statically: no DLL of ours
# or of the compiler's has to travel with the .exe.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Programs built here (the tests) run under Wine through CMake's
# cross-compiling emulator, with a Wine prefix of the build folder's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VLK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VLK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VLK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VLK_MINGW_TRIPLET}-windres)

# Headers and libraries come from the MinGW tree only; the build machine's
# /usr/include and /usr/lib never mix in (Asio is brought in on its own).
set(CMAKE_FIND_ROOT_PATH /usr/${VLK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 and later.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under 64-bit Wine, with WINEPREFIX pointing into the build
# folder (set up by scripts/build-windows.sh --wine-prefix) and Wine's own
# diagnostics off so that standard error is the program's alone.
find_program(VLK_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VLK_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all ${VLK_WINE64})
endif()
