#!/usr/bin/env bash
# Start-up of vlk.exe under Wine: `vlk.exe --version` next to a C .exe that
# prints one line, both run by the same Wine with its server kept running
# (warm) for the whole measurement. Prints one row of bench/run.sh's table
# (goal: a ratio of at most 1.2).
#   bash bench/wine-startup.sh     (VLK_BENCH_WINE_RUNS=N to change the repetitions)
# Needs hyperfine (bench/run.sh installs it); builds build-windows/src/vlk.exe.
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
mean_ms() {
  hyperfine -N --warmup 5 --runs "$runs" --export-csv "$work/h.csv" "$1" >/dev/null 2>&1
  awk -F, 'NR == 2 { printf "%.1f", $2 * 1000 }' "$work/h.csv"
}
# In turns, twice, so that both meet the same state of a shared machine; the
# lower mean of each is kept.
best() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (a < b) ? a : b }'; }
c1=$(mean_ms "$wine $work/hello.exe")
v1=$(mean_ms "$wine $PWD/build-windows/src/vlk.exe --version")
c2=$(mean_ms "$wine $work/hello.exe")
v2=$(mean_ms "$wine $PWD/build-windows/src/vlk.exe --version")
hello=$(best "$c1" "$c2")
vlk=$(best "$v1" "$v2")
ratio=$(awk -v a="$vlk" -v b="$hello" 'BEGIN { printf "%.2f", a / b }')
echo "| start-up under Wine: vlk.exe --version | $vlk ms | C .exe printing one line, same warm Wine: $hello ms | $ratio (goal: at most 1.2) | - |"
