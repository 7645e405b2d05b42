#!/usr/bin/env bash
# Every place that states vlk's version agrees with project(vlk VERSION ...):
#   version_test.sh SOURCE_DIR CMAKE_PROJECT_VERSION VLK_BINARY
# - the version the release scripts read from CMakeLists.txt with sed (their
#   exact command) is the one CMake configured the build with;
# - `vlk --version` prints exactly "vlk VERSION" and a line break;
# - the newest entries of the Debian and RPM changelogs, which are written by
#   hand, are for this version.
# Prints one line per disagreement and exits 1 if there is any.
set -uo pipefail
source_dir=$1 cmake_version=$2 vlk=$3
failures=0
disagree() { echo "FAILED  $*"; failures=$((failures + 1)); }

scripts_version=$(sed -n 's/^project(vlk VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[[ $scripts_version == "$cmake_version" ]] ||
  disagree "the scripts read '$scripts_version' from CMakeLists.txt, CMake has '$cmake_version'"

expected=$(printf 'vlk %s\n.' "$cmake_version")
actual=$("$vlk" --version; printf .)
[[ $actual == "$expected" ]] || disagree "vlk --version printed '${actual%.}', not 'vlk $cmake_version'"

debian=$(head -n 1 "$source_dir/packaging/debian/changelog")
[[ $debian == "vlk ($cmake_version-"[0-9]*")"* ]] ||
  disagree "packaging/debian/changelog's newest entry is not for $cmake_version: $debian"
rpm=$(head -n 1 "$source_dir/packaging/rpm/changelog")
[[ $rpm == *" - $cmake_version-"[0-9]* ]] ||
  disagree "packaging/rpm/changelog's newest entry is not for $cmake_version: $rpm"

((failures == 0)) && echo "ok      version $cmake_version everywhere"
((failures == 0))
