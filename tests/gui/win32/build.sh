#!/usr/bin/env bash
# Builds the Windows programs (scripts/windows) and runs the Win32 toolkit's tests under Wine on
# a fresh prefix, on a virtual X display. Extra arguments go to the test program
# (--gtest_filter=...). With --no-run it only builds.
set -euo pipefail
cd "$(dirname "$0")/../../.."
scripts/windows
[ "${1:-}" = "--no-run" ] && exit 0
exec "$(dirname "$0")/wine-test" build/windows/tests/gui/win32/test_win32_gui.exe "$@"
