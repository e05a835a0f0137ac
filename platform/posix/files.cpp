#include "platform/files.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace plixa {

bool makeFolders(const std::string& path, std::string& reason) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        reason = ec.message();
        return false;
    }
    return true;
}

bool changeFolder(const std::string& path, std::string& reason) {
    if (path.empty() || ::chdir(path.c_str()) != 0) {
        reason = std::strerror(path.empty() ? ENOENT : errno);
        return false;
    }
    return true;
}

std::string currentFolder() {
    std::error_code ec;
    std::string folder = std::filesystem::current_path(ec).string();
    return ec ? std::string() : folder;
}

std::string makeTemporaryFolder(const std::string& prefix) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string pattern = std::string(runtime != nullptr && *runtime != '\0' ? runtime : "/tmp") +
                          "/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

void removeTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace plixa
