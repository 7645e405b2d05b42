#!/usr/bin/env bash
# Builds vlk, starts the local stand-in of the service on loopback, and runs
# real commands against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build_dir=${VLK_DEMO_BUILD_DIR:-build-demo}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target vlk vlk-standin
vlk="$PWD/$build_dir/src/vlk"
standin="$PWD/$build_dir/src/standin/vlk-standin"

work=$(mktemp -d)
standin_log="$work/standin.log"
"$standin" --port 0 >"$standin_log" 2>&1 &
standin_pid=$!
trap 'kill "$standin_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do
  grep -q '^listening on ' "$standin_log" 2>/dev/null && break
  sleep 0.05
done
export VELKARO_API_URL=$(sed -n 's/^listening on //p' "$standin_log" | head -n 1)
echo "stand-in service at $VELKARO_API_URL"

step() { printf '\n\033[1m$ %s\033[0m\n' "$*"; }

step vlk --version;                 "$vlk" --version
step vlk --help;                    "$vlk" --help
step vlk;                           "$vlk"
step vlk agent security \"review the login code\"
"$vlk" agent security "review the login code"
step vlk build \"a notes service\" -o out
"$vlk" build "a notes service" -o out
step "printf 'what can you do?\\nexit\\n' | vlk chat -m hello"
printf 'what can you do?\nexit\n' | "$vlk" chat -m hello
step "vlk init   (in a new folder)"
(cd "$work" && "$vlk" init && cat .velkaro/config.json && echo && "$vlk" init)
step "vlk monitor   (Ctrl+C after one second)"
timeout -s INT 1 "$vlk" monitor || true
step "VELKARO_API_URL=http://127.0.0.1:9 vlk agent security test   (nothing listens there)"
VELKARO_API_URL=http://127.0.0.1:9 "$vlk" agent security test || echo "(exit status $?)"
