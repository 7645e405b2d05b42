#!/usr/bin/env bash
# Builds the Windows installer of vlk from a vlk.exe:
#   bash packaging/windows/build-msi.sh VLK_EXE VERSION EPOCH OUT.msi
# wixl compiles vlk.wxs; msibuild then adds what wixl cannot express
# (environment.sql: the PATH entry and its two actions) and replaces the
# summary information, where wixl puts a random package code and the current
# time. The same vlk.exe, version and EPOCH (seconds since 1970) give the same
# bytes:
#   - the product code is derived from the version (one per version, as a
#     major upgrade needs), the package code from the version, EPOCH and the
#     SHA-256 of vlk.exe, vlk.wxs and environment.sql (another package,
#     another code), both as name-based (version 5) UUIDs under the
#     UpgradeCode;
#   - the creation and save times are EPOCH, and so is vlk.exe's time in the
#     cabinet (wixl takes the file's modification time).
# Needs wixl, msibuild (msitools) and python3.
set -euo pipefail
if (($# != 4)); then echo "usage: $0 VLK_EXE VERSION EPOCH OUT.msi" >&2; exit 2; fi
exe=$1 version=$2 epoch=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
export TZ=UTC  # the cabinet and the summary information keep local times

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/vlk.exe"
touch -d "@$epoch" "$work/vlk.exe"

upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/\1/p' "$here/vlk.wxs")
read -r product_code package_code < <(python3 - "$upgrade_code" "$version" "$epoch" \
  "$work/vlk.exe" "$here/vlk.wxs" "$here/environment.sql" <<'PY'
import hashlib, sys, uuid
namespace, version, epoch, inputs = uuid.UUID(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
digest = hashlib.sha256(b"".join(hashlib.sha256(open(path, "rb").read()).digest() for path in inputs)).hexdigest()
product = uuid.uuid5(namespace, f"vlk product {version}")
package = uuid.uuid5(namespace, f"vlk package {version} {epoch} {digest}")
print(str(product).upper(), str(package).upper())
PY
)

# wixl takes source files relative to the folder it runs in, never absolute.
(cd "$work" && wixl --arch x64 -D "Version=$version" -D "ProductCode=$product_code" -D Exe=vlk.exe \
  -o vlk.msi "$here/vlk.wxs")

queries=()
while IFS= read -r line; do
  [[ -z $line || $line == --* ]] || queries+=(-q "$line")
done <"$here/environment.sql"
msibuild "$work/vlk.msi" "${queries[@]}"

# The summary information as a table (property id, value), imported last so
# that nothing rewrites the times afterwards. Template: 64-bit, English.
stamp=$(date -u -d "@$epoch" '+%Y/%m/%d %H:%M:%S')
{
  printf 'PropertyId\tValue\r\ni2\tl255\r\n_SummaryInformation\tPropertyId\r\n'
  printf '1\t1252\r\n'                                      # code page
  printf '2\tInstallation Database\r\n'                     # title
  printf '3\tvlk %s\r\n' "$version"                         # subject
  printf '4\tVELKARO\r\n'                                   # author
  printf '5\tInstaller\r\n'                                 # keywords
  printf '6\tThe terminal front end of the VELKARO service\r\n'  # comments
  printf '7\tx64;1033\r\n'                                  # template
  printf '9\t{%s}\r\n' "$package_code"                      # revision number: the package code
  printf '12\t%s\r\n13\t%s\r\n' "$stamp" "$stamp"           # created, last saved
  printf '14\t500\r\n'                                      # Windows Installer 5.0
  printf '15\t2\r\n'                                        # compressed, long file names
  printf '18\tmsitools\r\n'                                 # creating application
  printf '19\t2\r\n'                                        # read-only recommended
} >"$work/_SummaryInformation.idt"
msibuild "$work/vlk.msi" -i "$work/_SummaryInformation.idt"

mv "$work/vlk.msi" "$out"
