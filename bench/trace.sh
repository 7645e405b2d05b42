#!/usr/bin/env bash
# The debug trace's cost, as rows of bench/run.sh's table:
#   - `vlk agent` and 1,000 chat messages with the trace off, beside the same
#     measurement of vlk built from the commit before the trace existed (its
#     source taken with git archive into the work folder and built there);
#   - the system calls that write the trace of one `vlk agent`, per line.
#   bash bench/trace.sh VLK API WORK     (called by bench/run.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
vlk=$1 api=$2 work=$3
if ! command -v strace >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends strace >/dev/null
fi

# The commit before the one that added the trace.
added=$(git log --diff-filter=A --format=%H -- src/api/debug_trace.cpp | tail -n 1)
base_rev=$(git rev-parse --short "$added^")
mkdir -p "$work/base-src"
git archive "$base_rev" | tar -x -C "$work/base-src"
cmake -S "$work/base-src" -B "$work/base-build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLK_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/base-build" --target vlk >/dev/null
base="$work/base-build/src/vlk"

row() { echo "| $1 | $2 | $3 | $4 | $5 |"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Both programs in one hyperfine run, one after the other.
pair() {  # pair RUNS SHELL? COMMAND-NEW COMMAND-BASE -> "new base" in ms
  local runs=$1 shell=$2 new=$3 old=$4
  local options=(--warmup 3 --runs "$runs" --export-csv "$work/trace.csv")
  [ "$shell" = no ] && options+=(-N)
  hyperfine "${options[@]}" "$new" "$old" >/dev/null 2>&1
  awk -F, 'NR == 2 { n = $2 } NR == 3 { b = $2 } END { printf "%.3f %.3f\n", n * 1000, b * 1000 }' "$work/trace.csv"
}

read -r t_new t_base < <(VELKARO_API_URL=$api pair "${VLK_BENCH_RUNS:-200}" no \
  "$vlk agent security 'review the login code'" "$base agent security 'review the login code'")
row "\`vlk agent\`, debug trace off" "$t_new ms" "before the trace ($base_rev): $t_base ms" "$(ratio "$t_new" "$t_base")" "-"

for i in $(seq 1 1000); do echo "message $i"; done >"$work/trace-messages"
read -r t_new t_base < <(VELKARO_API_URL=$api pair 10 yes \
  "'$vlk' chat <'$work/trace-messages' >/dev/null" "'$base' chat <'$work/trace-messages' >/dev/null")
row "1,000 chat messages, debug trace off" "$t_new ms" "before the trace ($base_rev): $t_base ms" "$(ratio "$t_new" "$t_base")" "-"

# One traced `vlk agent`: its writes to standard error against its trace lines.
VELKARO_DEBUG=1 VELKARO_API_URL=$api strace -f -qq -e trace=write,writev -o "$work/trace.strace" \
  "$vlk" agent security 'review the login code' >/dev/null 2>"$work/trace.err"
lines=$(grep -c '^\[vlk debug' "$work/trace.err")
writes=$(grep -cE '(write|writev)\(2,' "$work/trace.strace")
row "\`vlk agent\` with VELKARO_DEBUG=1: writes to standard error" "$writes writes for $lines trace lines" \
  "one write per line" "$(ratio "$writes" "$lines")" "-"
