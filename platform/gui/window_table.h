#pragma once
// The toolkits' live windows by handle, for lookups from any thread. A handle is never reused,
// so a post or send to a window that has gone finds nothing rather than a newer window.

#include <mutex>
#include <unordered_map>

#include "platform/gui/ui_bridge.h"

namespace plixa {

template <class Entry>
class WindowTable {
  public:
    WindowHandle enter(const Entry& entry) {
        std::lock_guard<std::mutex> hold(lock_);
        const WindowHandle handle = ++lastHandle_;
        windows_[handle] = entry;
        return handle;
    }
    void set(WindowHandle window, const Entry& entry) {
        std::lock_guard<std::mutex> hold(lock_);
        windows_[window] = entry;
    }
    // An empty entry when the window has gone or never was.
    Entry find(WindowHandle window) const {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = windows_.find(window);
        return it == windows_.end() ? Entry{} : it->second;
    }
    void forget(WindowHandle window) {
        std::lock_guard<std::mutex> hold(lock_);
        windows_.erase(window);
    }
    bool contains(WindowHandle window) const {
        std::lock_guard<std::mutex> hold(lock_);
        return windows_.count(window) != 0;
    }
    // visit(entry) for each window, under the lock: it must not call back into the table.
    template <class Visit>
    void forEach(Visit visit) const {
        std::lock_guard<std::mutex> hold(lock_);
        for (const auto& [handle, entry] : windows_)
            visit(entry);
    }

  private:
    mutable std::mutex lock_;
    std::unordered_map<WindowHandle, Entry> windows_;
    WindowHandle lastHandle_ = noWindow;
};

}  // namespace plixa
