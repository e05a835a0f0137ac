#include "platform/serial/device_identity.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>

namespace plixa {

namespace {

// One line of a sysfs attribute, without its line end; empty when it is missing.
std::string attribute(const std::string& folder, const char* name) {
    std::ifstream file(folder + "/" + name);
    std::string value;
    if (!file || !std::getline(file, value)) {
        return {};
    }
    while (!value.empty() &&
           (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) {
        value.pop_back();
    }
    return value;
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return {};
    }
    return resolved;
}

bool isFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string byIdLinkTo(dev_t device, const std::string& byIdFolder) {
    DIR* folder = ::opendir(byIdFolder.c_str());
    if (folder == nullptr) {
        return {};
    }
    std::string found;
    while (dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = byIdFolder + "/" + name;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device &&
            (found.empty() || path < found)) {
            found = path;
        }
    }
    ::closedir(folder);
    return found;
}

}  // namespace

DeviceIdentity usbIdentityAbove(const std::string& deviceFolder, const std::string& top) {
    DeviceIdentity identity;
    // A ttyUSB sits below its interface, a ttyACM is the interface's child: the USB device is
    // the nearest parent with a vendor id.
    std::string folder = deviceFolder;
    while (!folder.empty() && folder != top && folder != "/") {
        if (isFile(folder + "/idVendor")) {
            identity.vendorId = attribute(folder, "idVendor");
            identity.productId = attribute(folder, "idProduct");
            identity.serial = attribute(folder, "serial");
            identity.manufacturer = attribute(folder, "manufacturer");
            identity.product = attribute(folder, "product");
            break;
        }
        folder = folder.substr(0, folder.find_last_of('/'));
    }
    return identity;
}

DeviceIdentity deviceIdentity(const std::string& devicePath) {
    return deviceIdentity(devicePath, "/sys", "/dev/serial/by-id");
}

DeviceIdentity deviceIdentity(const std::string& devicePath, const std::string& sysRoot,
                              const std::string& byIdFolder) {
    struct stat info {};
    if (::stat(devicePath.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return {};
    }
    char number[64];
    std::snprintf(number, sizeof number, "/dev/char/%u:%u", major(info.st_rdev),
                  minor(info.st_rdev));
    // The tty's own folder, below the USB device that carries it.
    DeviceIdentity identity =
        usbIdentityAbove(realPath(sysRoot + number), realPath(sysRoot + "/devices"));
    identity.byIdPath = byIdLinkTo(info.st_rdev, byIdFolder);
    return identity;
}

}  // namespace plixa
