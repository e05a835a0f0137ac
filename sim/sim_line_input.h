#pragma once
// How both simulated instruments take in their command lines: CR ends a line, LF is ignored, an
// over-long line is marked so that it can be refused, and received lines are kept for tests.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace plixa {

class SimLineInput {
  public:
    static constexpr std::size_t keptLines = 4096;

    explicit SimLineInput(std::size_t maxLength) : maxLength_(maxLength) {}

    // True when the byte ended a line: line() and tooLong() then describe it until reset().
    bool add(char byte) {
        if (byte == '\n') {
            return false;
        }
        if (byte != '\r') {
            if (line_.size() < maxLength_) {
                line_.push_back(byte);
            } else {
                tooLong_ = true;
            }
            return false;
        }
        received_.push_back(line_);
        if (received_.size() > keptLines) {
            received_.pop_front();
        }
        ++total_;
        return true;
    }

    const std::string& line() const { return line_; }
    bool tooLong() const { return tooLong_; }
    // Discards the line (handled, or half-received when the link dropped).
    void reset() {
        line_.clear();
        tooLong_ = false;
    }

    std::uint64_t total() const { return total_; }
    std::vector<std::string> received() const { return {received_.begin(), received_.end()}; }

  private:
    std::size_t maxLength_;
    std::string line_;
    bool tooLong_ = false;
    std::deque<std::string> received_;
    std::uint64_t total_ = 0;
};

}  // namespace plixa
