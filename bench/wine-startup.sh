#!/usr/bin/env bash
# Start-up of vlk.exe under Wine: `vlk.exe --version` next to a C .exe that
# prints one line, both run by the same Wine with its server kept running
# (warm) for the whole measurement. Prints one row of bench/run.sh's table
# (goal: a ratio of at most 1.2).
#   bash bench/wine-startup.sh     (VLK_BENCH_WINE_RUNS=N to change the repetitions)
# Builds build-windows/src/vlk.exe first.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${VLK_BENCH_WINE_RUNS:-50}
bash scripts/build-windows.sh >/dev/null
source scripts/wine-session.sh

work=$(mktemp -d)
trap 'wine_session_stop; rm -rf "$work"' EXIT
printf '#include <stdio.h>\nint main(void) { puts("vlk 1.0.0"); return 0; }\n' >"$work/hello.c"
x86_64-w64-mingw32-gcc-posix -O2 -static "$work/hello.c" -o "$work/hello.exe"

wine_session_start build-windows/wine-prefix
wine=$(wine_loader)
vlk_exe=$PWD/build-windows/src/vlk.exe
# The two run in turns (C, vlk, C, vlk, ...), so that both meet the same state
# of a shared machine, after warm-up runs; each figure is the median of its runs.
export LC_NUMERIC=C  # EPOCHREALTIME with a decimal point
: >"$work/turns"
for ((i = 0; i < 5 + runs; i++)); do
  start=$EPOCHREALTIME
  "$wine" "$work/hello.exe" >/dev/null 2>&1
  middle=$EPOCHREALTIME
  "$wine" "$vlk_exe" --version >/dev/null 2>&1
  end=$EPOCHREALTIME
  ((i < 5)) || echo "$start $middle $end" >>"$work/turns"
done
median_ms() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] * 1000 }'; }
hello=$(awk '{ print $2 - $1 }' "$work/turns" | median_ms)
vlk=$(awk '{ print $3 - $2 }' "$work/turns" | median_ms)
ratio=$(awk -v a="$vlk" -v b="$hello" 'BEGIN { printf "%.2f", a / b }')
echo "| start-up under Wine: vlk.exe --version | $vlk ms | C .exe printing one line, same warm Wine: $hello ms | $ratio (goal: at most 1.2) | - |"
