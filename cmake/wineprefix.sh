#!/usr/bin/env bash
# Wine prefix of one build tree: bash cmake/wineprefix.sh <build-dir> start|stop
# start: makes the private 32-bit prefix when missing (null graphics driver, no crash debugger),
#        then starts a persistent wineserver and boots the prefix, output to /dev/null.
# stop:  ends that prefix's wineserver.
set -e
bdir=$(cd "$1" && pwd)
export WINEPREFIX="$bdir/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
case "$2" in
  start)
    if [ ! -f "$WINEPREFIX/.qiv-ready" ]; then
      rm -rf "$WINEPREFIX"
      wineboot -i >/dev/null 2>&1 </dev/null || true
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 </dev/null
      wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f >/dev/null 2>&1 </dev/null
      wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1 </dev/null || true
      wineserver -w
      touch "$WINEPREFIX/.qiv-ready"
    fi
    wineserver -p >/dev/null 2>&1 </dev/null || true
    wine wineboot >/dev/null 2>&1 </dev/null || true
    ;;
  stop)
    wineserver -k >/dev/null 2>&1 || true
    ;;
esac
