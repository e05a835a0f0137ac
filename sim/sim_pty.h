#pragma once
// One end of a simulated serial line: the master side of a pseudo-terminal, with its slave
// published as a link (for example COM1) in a port-map folder.

#include <cstddef>
#include <string>

namespace plixa {

class SimPty {
  public:
    SimPty() = default;
    ~SimPty() { detach(); }
    SimPty(const SimPty&) = delete;
    SimPty& operator=(const SimPty&) = delete;

    // Opens a new pseudo-terminal and points linkPath at its slave. A link already there is
    // replaced only when it is stale (it leads to a pseudo-terminal that no longer exists), or
    // any link when replace is set; any other kind of file never. On failure nothing is left
    // behind and error says why.
    bool attach(const std::string& linkPath, bool replace, std::string& error);
    // Closes the master (the far end sees a hang-up) and removes the link if it is still ours.
    void detach();

    bool attached() const { return master_ >= 0; }
    int masterFd() const { return master_; }
    const std::string& linkPath() const { return link_; }
    const std::string& devicePath() const { return device_; }

    // Non-blocking; the bytes read, 0 when none.
    std::size_t read(char* buf, std::size_t cap);
    // Non-blocking; the bytes written (fewer when the far end does not read).
    std::size_t write(const char* data, std::size_t size);

  private:
    int master_ = -1;
    // Held open so that the master does not see EIO while no program has the slave open.
    int slave_ = -1;
    std::string link_;
    std::string device_;
};

// Whether the name may be taken: free, a stale link of a pseudo-terminal that no longer exists,
// or any link when replace is set. Links an operator made, and another bench's live lines, stay
// (error says why). taken tells whether something is there now.
bool linkClaimable(const std::string& linkPath, bool replace, bool& taken, std::string& error);

// Creates the folder unless it exists, and its missing parents too when withParents is set (an
// operator's folder is only made when its parent is there); false with error on failure.
bool makeFolder(const std::string& path, bool withParents, std::string& error);

}  // namespace plixa
