#!/usr/bin/env bash
# Cross-builds the Win32 toolkit and its tests with MinGW-w64 into build/win32-gui and runs them
# under Wine on a fresh prefix, on a virtual X display. Extra arguments go to the test program
# (--gtest_filter=...). With --no-run it only builds.
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=build/win32-gui
cmake -S tests/gui/win32 -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/platform/gui/win32/cmake/mingw-w64-gui.cmake" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build" -j"${JOBS:-6}"
[ "${1:-}" = "--no-run" ] && exit 0
exec "$(dirname "$0")/wine-test" "$build/test_win32_gui.exe" "$@"
