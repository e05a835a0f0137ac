#pragma once
// What the X server and the window manager say about a window, read with the X tools as a
// desktop would see it.

#include <gtest/gtest.h>

#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace plixa::testing {

// Why the tests cannot run here; empty when Xvfb and openbox are up.
extern std::string windowManagerMissing;

#define SKIP_WITHOUT_WINDOW_MANAGER()                               \
    do {                                                            \
        if (!::plixa::testing::windowManagerMissing.empty())        \
            GTEST_SKIP() << ::plixa::testing::windowManagerMissing; \
    } while (0)

inline std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

inline bool waitForWindowManager() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (commandOutput("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
            std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

inline std::string windowId(const QWidget* window) {
    return std::to_string(static_cast<unsigned long>(window->winId()));
}

// One property of a window as xprop prints it after the " = ", or "(absent)".
inline std::string property(const QWidget* window, const char* name) {
    const std::string line = commandOutput("xprop -id " + windowId(window) + " " + name);
    const std::size_t equals = line.find(" = ");
    if (equals == std::string::npos)
        return "(absent)";
    std::string value = line.substr(equals + 3);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    return value;
}

struct XGeometry {
    int x = 0, y = 0, width = 0, height = 0;       // the client window, on the screen
    int left = 0, right = 0, top = 0, bottom = 0;  // the frame the window manager drew
    int frameX() const { return x - left; }
    int frameY() const { return y - top; }
};

inline XGeometry geometry(const QWidget* window) {
    XGeometry g;
    const std::string info = commandOutput("xwininfo -id " + windowId(window));
    const auto field = [&info](const char* label) {
        const std::size_t at = info.find(label);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(label));
    };
    g.x = field("Absolute upper-left X:");
    g.y = field("Absolute upper-left Y:");
    g.width = field("Width:");
    g.height = field("Height:");
    std::sscanf(property(window, "_NET_FRAME_EXTENTS").c_str(), "%d, %d, %d, %d", &g.left, &g.right,
                &g.top, &g.bottom);
    return g;
}

}  // namespace plixa::testing
