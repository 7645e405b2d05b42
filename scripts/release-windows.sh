#!/usr/bin/env bash
# Builds the Windows release of vlk into OUT_DIR:
#   bash scripts/release-windows.sh OUT_DIR
#   -> OUT_DIR/vlk-VERSION-x86_64-windows.zip  vlk.exe, README.txt, LICENSE.txt
#   -> OUT_DIR/vlk-VERSION-x86_64-windows.msi  installs vlk.exe for all users
# VERSION is the CMake project's. vlk.exe is a Release build, linked
# statically with MinGW-w64, in build-release/windows (kept for reuse).
# Reproducible: the same commit gives the same bytes in any folder. Every time
# stored in the artefacts is SOURCE_DATE_EPOCH (by default the last commit's
# time); the build itself puts no time and no folder into vlk.exe
# (cmake/windows.cmake). Installs what it needs first.
set -euo pipefail
if (($# != 1)); then echo "usage: $0 OUT_DIR" >&2; exit 2; fi
mkdir -p "$1"
out=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
started=$SECONDS
bash scripts/install-deps.sh --release

version=$(sed -n 's/^project(vlk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "no version in CMakeLists.txt's project()" >&2; exit 1; }
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    { echo "not a git checkout: set SOURCE_DATE_EPOCH (seconds since 1970)" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH TZ=UTC

build=build-release/windows
toolchain=()  # given once: CMake keeps it and warns when it is given again
[[ -f $build/CMakeCache.txt ]] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
cmake -S . -B "$build" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DVLK_BUILD_TESTS=OFF \
  -DVLK_WERROR=ON >/dev/null
cmake --build "$build" --target vlk

# The files of the zip, as the user gets them (the text files become CRLF in
# the zip).
stage=$build/stage
rm -rf "$stage"
mkdir -p "$stage"
cp "$build/src/vlk.exe" "$stage/vlk.exe"
sed "s/@VERSION@/$version/g" packaging/windows/README.txt >"$stage/README.txt"
cp packaging/debian/copyright "$stage/LICENSE.txt"

name=vlk-$version-x86_64-windows
python3 packaging/windows/make_zip.py "$out/$name.zip" "$SOURCE_DATE_EPOCH" \
  vlk.exe="$stage/vlk.exe" README.txt="$stage/README.txt" LICENSE.txt="$stage/LICENSE.txt"
bash packaging/windows/build-msi.sh "$stage/vlk.exe" "$version" "$SOURCE_DATE_EPOCH" "$out/$name.msi"

for artefact in "$out/$name.zip" "$out/$name.msi"; do
  printf '%s: %s bytes\n' "$artefact" "$(stat -c %s "$artefact")"
done
echo "Windows release: $((SECONDS - started)) s"
