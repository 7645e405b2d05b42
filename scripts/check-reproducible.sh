#!/usr/bin/env bash
# Builds the release of the last commit twice, from two clones in two
# different folders, and compares the two SHA256SUMS (as root on Debian 12):
#   bash scripts/check-reproducible.sh
# Both runs share this clone's download cache (the Debian 11 sysroots), as two
# builds on one machine would. Each artefact that differs is named, with the
# first bytes where the two copies part; the script then fails.
# Folders: build-release/reproducible/first/vlk and .../second/elsewhere/vlk-copy.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
commit=$(git rev-parse HEAD)
base=$repo/build-release/reproducible
export VLK_RELEASE_CACHE=${VLK_RELEASE_CACHE:-$repo/build-release/cache}
started=$SECONDS

rm -rf "$base"
clones=("$base/first/vlk" "$base/second/elsewhere/vlk-copy")
for clone in "${clones[@]}"; do
  git clone -q --no-checkout "$repo" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
  echo "=== release.sh in $clone"
  run_started=$SECONDS
  bash "$clone/scripts/release.sh" | tail -n 20
  echo "(took $((SECONDS - run_started)) s)"
done

first=${clones[0]}/dist
second=${clones[1]}/dist
echo
if cmp -s "$first/SHA256SUMS" "$second/SHA256SUMS"; then
  echo "identical SHA256SUMS from both folders ($((SECONDS - started)) s):"
  cat "$first/SHA256SUMS"
  exit 0
fi
if [ -f "$first/SHA256SUMS.asc" ]; then
  # Signed: the signatures differ (they hold the time they were made); the
  # comparison says which files differ and that nothing else does.
  exec python3 "$repo/scripts/compare-releases.py" "$first" "$second"
fi
echo "the two releases differ:"
diff "$first/SHA256SUMS" "$second/SHA256SUMS" || true
for file in $(awk '{print $2}' "$first/SHA256SUMS"); do
  if ! cmp -s "$first/$file" "$second/$file"; then
    echo "--- $file: $(cmp "$first/$file" "$second/$file" 2>&1 | head -n 1)"
    cmp -l "$first/$file" "$second/$file" 2>/dev/null | head -n 5 || true
  fi
done
exit 1
