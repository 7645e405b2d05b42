#!/usr/bin/env bash
# Builds the Debian package of vlk: build-package/vlk_<version>-<revision>_<arch>.deb,
# with the program, its manual page and the bash, zsh and fish completions.
# Then checks its contents, lintian (errors fail the script) and the program in it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLK_BUILD_TESTS=OFF >/dev/null
cmake --build build-package
(cd build-package && cpack -G DEB >/dev/null)
package=$(ls build-package/vlk_*.deb)
echo "built $package"
dpkg-deb --field "$package"
bash scripts/check-package.sh "$package"
