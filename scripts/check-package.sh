#!/usr/bin/env bash
# Checks a built Debian package of vlk: the files it holds, lintian (no
# errors), and that the program it carries runs.
#   bash scripts/check-package.sh build-package/vlk_1.0.0-1_amd64.deb
set -euo pipefail
package=$1

expected=(
  ./usr/bin/vlk
  ./usr/share/man/man1/vlk.1.gz
  ./usr/share/bash-completion/completions/vlk
  ./usr/share/zsh/vendor-completions/_vlk
  ./usr/share/fish/vendor_completions.d/vlk.fish
  ./usr/share/doc/vlk/copyright
  ./usr/share/doc/vlk/changelog.Debian.gz
)
listing=$(dpkg-deb --contents "$package" | awk '{print $NF}' | grep -v '/$')
missing=0
for file in "${expected[@]}"; do
  grep -qxF "$file" <<<"$listing" || { echo "missing from the package: $file"; missing=1; }
done
extra=$(grep -vxF -f <(printf '%s\n' "${expected[@]}") <<<"$listing" || true)
[ -z "$extra" ] || { echo "unexpected in the package:"; echo "$extra"; missing=1; }
((missing == 0))

# lintian prints its findings; errors fail, warnings are shown.
lintian --fail-on error --suppress-tags initial-upload-closes-no-bugs "$package" 2>&1 \
  | grep -v 'running with root privileges' || true
lintian --fail-on error "$package" >/dev/null 2>&1 || { echo "lintian reports errors"; exit 1; }

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$package" "$unpacked"
version=$("$unpacked"/usr/bin/vlk --version)
echo "unpacked program: $version"
[ "$version" = "vlk $(dpkg-deb --field "$package" Version | cut -d- -f1)" ]
echo "package $(basename "$package"): files, lintian and --version all right"
