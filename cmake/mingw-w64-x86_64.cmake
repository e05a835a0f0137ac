# Cross-builds the Windows programs on Linux with MinGW-w64 (Debian's g++-mingw-w64-x86-64-posix:
# the posix thread model, which std::thread needs). The runtime is linked in statically, so the
# programs need no DLLs beside the system's. Tests run under Wine through scripts/wine-run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PLIXA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PLIXA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PLIXA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PLIXA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PLIXA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static takes winpthread in as well as libgcc and libstdc++.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows 7 and later (the high-resolution timer is looked for at run time); Unicode Win32 calls.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE WIN32_LEAN_AND_MEAN
  NOMINMAX)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
