#!/usr/bin/env bash
# Cross-builds the Windows console program with MinGW-w64:
#   build-windows/src/vlk.exe (64-bit, Release, linked statically).
# Installs the Debian packages it needs first. With --tests, also builds the
# test programs that run under Wine (scripts/test.sh runs them). A compiler
# warning fails the build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

targets=(vlk)
if [[ ${1:-} == --tests ]]; then targets=(all); fi

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON -DVLK_BUILD_TESTS=ON -DVLK_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build build-windows -j "$(nproc)" --target "${targets[@]}"
printf 'build-windows/src/vlk.exe: %s bytes\n' "$(stat -c %s build-windows/src/vlk.exe)"
