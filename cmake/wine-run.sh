#!/usr/bin/env bash
# Runs a Windows program under the build tree's private 32-bit Wine prefix.
# The crash debugger is switched off: a program that faults ends at once instead of waiting.
# The prefix is taken from QIV_WINEPREFIX, else from the build dir that holds the program.
set -e
if [ -z "${QIV_WINEPREFIX:-}" ]; then
  d=$(cd "$(dirname "$1")" && pwd)
  while [ "$d" != "/" ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  QIV_WINEPREFIX="$d/wineprefix"
fi
export WINEPREFIX="$QIV_WINEPREFIX" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
exec wine "$@"
