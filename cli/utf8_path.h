#pragma once
// File names inside the program are UTF-8 words. A std::filesystem::path made from a plain
// string reads it in the system's code page on Windows (and string() writes UTF-8 back), so a
// name outside ASCII would change on the way; these two keep it whole on both systems.

#include <filesystem>
#include <string>

namespace plixa {

inline std::filesystem::path utf8Path(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

inline std::string utf8Name(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

}  // namespace plixa
