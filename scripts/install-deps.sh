#!/usr/bin/env bash
# Installs the Debian packages that building and testing vlk need; with
# --release, also those that scripts/release.sh needs (Debian 11 sysroots,
# the arm64 cross compiler and emulator, the .rpm and .msi tools).
# Usage: install-deps.sh [--release]
# Idempotent: packages already present are left alone, and nothing is
# downloaded when all of them are there.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libasio-dev libcurl4-openssl-dev libedit-dev libssl-dev ca-certificates openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  curl python3
  dpkg-dev file lintian man-db groff-base zsh fish
  g++-mingw-w64-x86-64-posix googletest wine wine64
)
if [[ ${1:-} == --release ]]; then
  packages+=(
    debootstrap qemu-user-static g++-aarch64-linux-gnu
    rpm rpmlint msitools wixl osslsigncode
    gnupg gpgv sqv apt-utils createrepo-c dnf
  )
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # Unpacking without a sync after every file takes a fraction of the time;
  # an install cut short by a crash is simply run again.
  apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-unsafe-io "${missing[@]}" >/dev/null
fi
