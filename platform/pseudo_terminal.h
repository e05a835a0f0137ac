#pragma once
// Serial lines that another process opens like a port: the master side of a pseudo-terminal whose
// slave is published as a link (for example COM1) in a port-map folder, and a wait on such lines
// that another thread or a signal handler can end. POSIX has them; on Windows
// pseudoTerminalsAvailable() is false and attaching says why.

#include <cstddef>
#include <cstdint>
#include <string>

namespace plixa {

// Whether this system has pseudo-terminals, through which a bench in another process can stand
// behind a port name.
bool pseudoTerminalsAvailable();

class PseudoTerminal {
  public:
    PseudoTerminal() = default;
    ~PseudoTerminal() { detach(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Opens a new pseudo-terminal and points linkPath at its slave. A link already there is
    // replaced only when it is stale (it leads to a pseudo-terminal that no longer exists), or
    // any link when replace is set; any other kind of file never. On failure nothing is left
    // behind and error says why.
    bool attach(const std::string& linkPath, bool replace, std::string& error);
    // Closes the master (the far end sees a hang-up) and removes the link if it is still ours.
    void detach();

    bool attached() const { return master_ >= 0; }
    // What a LineWait waits on; -1 while detached.
    int waitHandle() const { return master_; }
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

// Settles the folder the links go in: when empty, the program's own port-map folder (so that both
// always meet in the same place), made with its missing parents; else the folder named, made
// only when its parent is there. Made for this user only. False with error.
bool preparePortFolder(std::string& folder, std::string& error);

// A new private port-map folder PREFIX-<pid>-XXXXXX in $XDG_RUNTIME_DIR (else /tmp), for a bench
// that only this process reaches. Folders of the same prefix that this user's processes left
// when they were killed (their pid no longer runs) are removed first. Empty when none can be made.
// Without pseudo-terminals: an empty folder in the system's temporary folder.
std::string makePrivatePortFolder(const std::string& prefix);

// Waits for input on a few lines (a PseudoTerminal's handle, or 0 for the standard input), for
// room to write on those with output pending, for a time, or for wake(), whichever comes first.
class LineWait {
  public:
    struct Line {
        int handle = -1;      // -1: not waited on
        bool output = false;  // wait for room to write too
        bool ready = false;   // set by wait(): input, its end or a hang-up, or room to write
    };

    LineWait();
    ~LineWait();
    LineWait(const LineWait&) = delete;
    LineWait& operator=(const LineWait&) = delete;

    // False when the system refused what the wait needs (error says why); wait() then only
    // sleeps.
    bool ok(std::string& error) const;
    // Ends the current or the next wait; from any thread, and from a signal handler.
    void wake();
    // waitUs -1: no limit. At most four lines.
    void wait(std::int64_t waitUs, Line* lines, std::size_t count);

  private:
    std::intptr_t wake_ = -1;  // an eventfd, or a Win32 event's handle
    int error_ = 0;
};

// Reads what is waiting on a handle a LineWait said is ready; 0 with endOfInput at its end.
std::size_t readReady(int handle, char* buffer, std::size_t capacity, bool& endOfInput);

}  // namespace plixa
