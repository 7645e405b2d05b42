#!/usr/bin/env bash
# Rewrites src/link_order.txt: the code sections that vlk's start-up and its
# most used commands run, which the link places together at the front of the
# program's code (src/CMakeLists.txt), so that a start touches a few pages of
# code instead of dozens spread over 800 KB. Run it after changes to the code
# that a start, `vlk agent` or `vlk chat` runs; a list gone stale only costs
# speed (sections it names that no longer exist are ignored, new ones are
# placed as usual).
#   bash scripts/update-link-order.sh
# Each command runs under valgrind's callgrind against the stand-in service on
# loopback; scripts/link_order.py turns the profiles into the list.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if ! dpkg-query -W -f='${Status}' valgrind 2>/dev/null | grep -q 'install ok installed'; then
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends valgrind >/dev/null
fi

build=build-link-order
# A unity build, as released (scripts/release.sh): the names of the sections
# are those of the release's link. The map file (-Map=%.map: named after each
# program) tells which input section holds each function. The program is
# linked without the present list: valgrind reads no function names outside
# the .text output section.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON -DVLK_BUILD_TESTS=OFF \
  -DVLK_LINK_ORDER=OFF \
  -DCMAKE_EXE_LINKER_FLAGS=-Wl,-Map=%.map >/dev/null
cmake --build "$build" --target vlk vlk-standin >/dev/null
vlk="$PWD/$build/src/vlk"
standin="$PWD/$build/src/standin/vlk-standin"

work=$(mktemp -d)
trap 'kill "$standin_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
"$standin" --port 0 >"$work/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 1 100); do
  grep -q '^listening on ' "$work/standin.log" && break
  sleep 0.05
done
export VELKARO_API_URL=$(sed -n 's/^listening on //p' "$work/standin.log" | head -n 1)
[ -n "$VELKARO_API_URL" ] || { echo "the stand-in service did not start" >&2; exit 1; }

# One profile a command, in the order their code is to be placed: what every
# start runs first, then the commands by how often they run.
profiles=()
profile() {  # profile NAME STANDARD_INPUT COMMAND...  (run in $work/project)
  local out="$work/$1.callgrind" input=$2
  shift 2
  (cd "$work/project" && valgrind --tool=callgrind --demangle=no --callgrind-out-file="$out" "$@" \
    >/dev/null 2>&1 <"$input") || true
  [ -s "$out" ] || { echo "no profile for: $*" >&2; exit 1; }
  profiles+=("$out")
}
mkdir -p "$work/project"
(cd "$work/project" && "$vlk" init >/dev/null)
printf 'what can you do?\nexit\n' >"$work/chat.in"
profile version /dev/null "$vlk" --version
profile help /dev/null "$vlk" --help
profile banner /dev/null "$vlk"
profile parse-error /dev/null "$vlk" chta
profile init /dev/null "$vlk" init
profile agent /dev/null "$vlk" agent security "review the login code"
profile chat "$work/chat.in" "$vlk" chat -m hello
profile build /dev/null "$vlk" build "a notes service" -o "$work/out"
VELKARO_API_URL=http://127.0.0.1:9 profile unreachable /dev/null "$vlk" agent security test

{
  echo "# The code sections that vlk's start and its most used commands run, in"
  echo "# order; the link places them first (src/CMakeLists.txt). Written by"
  echo "# scripts/update-link-order.sh: do not edit by hand."
  python3 scripts/link_order.py "$vlk" "$vlk.map" "${profiles[@]}"
} >src/link_order.txt
echo "wrote src/link_order.txt"
