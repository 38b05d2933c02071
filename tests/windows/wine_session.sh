#!/usr/bin/env bash
# wine_session.sh BUILD_FOLDER COMMAND...
# Runs COMMAND (the Windows test suite) in one Wine session on the build
# folder's Wine prefix, the one its test programs run in. Started here, apart
# from the tests, Wine's own service processes do not hold a test's output
# open after it ends, and each test program starts in a fraction of a second.
# The session ends with the command.
#
# The build's test programs run with the Wine loader that its configuration
# chose (32-bit or 64-bit). Where that loader cannot start at all (a 32-bit
# loader on a kernel that runs no 32-bit programs), the command is not run:
# the script says why and ends with status 0, so that the 64-bit suite still
# runs after it.
set -euo pipefail
build=$1
shift
loader=$(sed -n 's/^FCS_WINE_LOADER:INTERNAL=//p' "$build/CMakeCache.txt")
loader=${loader:-wine}
if ! reason=$("$loader" --version 2>&1); then
  echo "*** $build: the Wine loader $loader cannot run on this machine, so its test programs cannot:"
  echo "***   $reason"
  echo "*** $build: the suite is built but NOT run."
  exit 0
fi
WINEPREFIX="$(cd "$build" && pwd)/wine"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p 2> /dev/null || echo "a Wine server already serves $WINEPREFIX: the session goes on with it"
trap 'wineserver -k || true' EXIT
"$loader" wineboot > /dev/null 2>&1 < /dev/null  # makes the prefix on the first run
"$@"
