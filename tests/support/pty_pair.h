#pragma once
// Pseudo-terminals standing in for the instruments' serial ports. The test plays the instrument
// on the master side; the program opens the slave through a COMn link in a temporary port map.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace plixa::testing {

class PtyPair {
  public:
    // The slave starts raw (no echo, no line editing), so bytes pass through untouched.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // False when no pseudo-terminal could be made; the reason went to the test log.
    bool ok() const { return master_ >= 0; }
    int masterFd() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

    // What the instrument sends; true when every byte was written.
    bool send(std::string_view bytes);
    // What the program wrote: waits until `count` bytes arrived or `wait` ran out, and returns
    // what arrived (possibly fewer).
    std::string receive(std::size_t count,
                        std::chrono::milliseconds wait = std::chrono::seconds(5));
    // Waits for `terminator` and returns everything up to and including it, or what arrived
    // when `wait` ran out. Bytes after the terminator stay for the next call.
    std::string receiveUntil(char terminator = '\r',
                             std::chrono::milliseconds wait = std::chrono::seconds(5));
    // Whatever has arrived so far, without waiting.
    std::string drain();

    // Closes the master: the program's side of the line hangs up.
    void hangUp();

  private:
    // Appends what can be read now; false when nothing could be read.
    bool readSome();
    // Reads what has arrived, or waits a little for more; false once the deadline has passed
    // or the master is closed.
    bool readOrWait(std::chrono::steady_clock::time_point deadline);

    int master_ = -1;
    std::string slavePath_;
    std::string pending_;
};

// A temporary port map folder, named by PLIXA_PORT_DIR for the object's lifetime (the earlier
// value comes back on destruction). Links and folder are removed at the end.
class PortMap {
  public:
    PortMap();
    ~PortMap();
    PortMap(const PortMap&) = delete;
    PortMap& operator=(const PortMap&) = delete;

    const std::string& dir() const { return dir_; }
    // Makes COM<portIndex+1> lead to target (replacing an earlier link); true on success.
    bool link(int portIndex, const std::string& target);

  private:
    std::string dir_;
    bool hadPrevious_ = false;
    std::string previous_;
};

}  // namespace plixa::testing
