#pragma once
// Interim, forced into app/main.cpp by the Windows build only while the entry still makes two
// POSIX calls of its own; goes once those sit behind platform seams.

#include <stdlib.h>

#ifndef SIGXFSZ
#define SIGXFSZ SIGTERM  // only ever ignored there, and no file-size signal exists on Windows
#endif

inline int setenv(const char* name, const char* value, int) {
    return _putenv_s(name, value);
}
