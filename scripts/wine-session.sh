# Wine for the Windows tests, to be sourced:
#   source scripts/wine-session.sh
#   wine_session_start build-windows/wine-prefix   # once, before the tests
#   ...                                            # wine64 prog.exe, ctest
#   wine_session_stop                              # at the end
# The prefix is the build folder's own. Its wineserver is started persistent
# and the prefix booted before any test, with every standard stream of those
# long-lived processes on /dev/null: a Wine service started later by a test
# would inherit the test's pipes and keep them open after the test ended.
# Wine's crash dialog and its debugger are off, so that a crashing program
# ends with its exception code instead of waiting for someone to click.

wine_loader() {
  if [[ -x /usr/lib/wine/wine64 ]]; then echo /usr/lib/wine/wine64; else command -v wine64 || command -v wine; fi
}

wine_session_start() {
  export WINEPREFIX
  WINEPREFIX=$(realpath -m "$1")
  export WINEDEBUG=-all
  local wine
  wine=$(wine_loader)
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1 || true  # already running for this prefix: fine
  "$wine" wineboot --init </dev/null >/dev/null 2>&1
  # Without a Debugger value Wine starts winedbg; an empty one cannot be
  # started, and Auto=1 asks no one first.
  local aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  "$wine" reg add "$aedebug" /v Debugger /t REG_SZ /d '' /f </dev/null >/dev/null 2>&1
  "$wine" reg add "$aedebug" /v Auto /t REG_SZ /d 1 /f </dev/null >/dev/null 2>&1
  "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
}

wine_session_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
}
