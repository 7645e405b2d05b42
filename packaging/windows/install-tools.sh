#!/usr/bin/env bash
# Installs what building and checking the Windows release needs: the
# project's packages (scripts/install-deps.sh: MinGW-w64, Wine), and msitools
# with wixl for the installer and python3 for the zip. Idempotent: nothing is
# downloaded when everything is there.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh

missing=()
for package in msitools wixl python3; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
