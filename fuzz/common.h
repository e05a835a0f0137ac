#pragma once
// What the fuzz targets share: a private working folder, whole-file helpers and the process-wide
// records put back to their first values before each input.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "app/instrument_state.h"
#include "method/method_table.h"

namespace plixa::fuzz {

// Works in a fresh folder under /tmp for the life of the object, so that files named by the code
// under test land there; then goes back (the fuzzer names its own files relative to the start).
class InScratchFolder {
  public:
    InScratchFolder() {
        static const std::string folder = [] {
            char tmpl[] = "/tmp/plixa-fuzz-XXXXXX";
            const char* made = mkdtemp(tmpl);
            if (made == nullptr) {
                std::perror("plixa fuzz: scratch folder");
                std::abort();
            }
            return std::string(made);
        }();
        back_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (back_ < 0 || chdir(folder.c_str()) != 0) {
            std::perror("plixa fuzz: scratch folder");
            std::abort();
        }
    }
    ~InScratchFolder() {
        if (fchdir(back_) != 0) {
            std::abort();
        }
        close(back_);
    }
    InScratchFolder(const InScratchFolder&) = delete;
    InScratchFolder& operator=(const InScratchFolder&) = delete;

  private:
    int back_ = -1;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void resetState() {
    instrumentState.~InstrumentState();
    new (&instrumentState) InstrumentState();
    windowRegistry.~WindowRegistry();
    new (&windowRegistry) WindowRegistry();
    methodTable = MethodTable{};
}

// A property that failed: say which and let the fuzzer keep the input.
[[noreturn]] inline void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "property failed: %s\n%s\n", what, detail.c_str());
    std::abort();
}

}  // namespace plixa::fuzz
