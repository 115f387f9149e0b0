// Loading the filter library at run time; see filter_library.h.
#include "filter_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#ifndef RFXHOST_LIBDIR
#define RFXHOST_LIBDIR "/usr/local/lib"
#endif

namespace rfxhost {

namespace {

constexpr const char *kLibraryName = "libvs_rfx.so";

// The directory of the running executable, with a trailing slash; empty when
// /proc/self/exe cannot be read.
std::string executableDirectory() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

FilterLibrary::~FilterLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

bool FilterLibrary::load(const std::string &path, std::string &error) {
    if (!path.empty()) {
        // A bare file name is a file here, not a name for the loader to search.
        return loadFrom(path.find('/') == std::string::npos ? "./" + path : path, error);
    }
    const std::string beside = executableDirectory() + kLibraryName;
    if (!beside.empty() && ::access(beside.c_str(), F_OK) == 0) return loadFrom(beside, error);
    return loadFrom(std::string(RFXHOST_LIBDIR) + "/" + kLibraryName, error);
}

bool FilterLibrary::loadFrom(const std::string &path, std::string &error) {
    path_ = path;
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *reason = ::dlerror();
        error = "cannot load filter '" + path + "': " + (reason ? reason : "unknown error");
        return false;
    }
    void *symbol = ::dlsym(handle_, "VwGetRtns");
    if (symbol == nullptr) {
        const char *reason = ::dlerror();
        error = "filter '" + path + "' has no VwGetRtns: " + (reason ? reason : "not found");
        return false;
    }
    VwGetRtnsFn getRtns;
    std::memcpy(&getRtns, &symbol, sizeof getRtns);
    getRtns(rtns_, VW_RTN_ENTRIES);
    return true;
}

}  // namespace rfxhost
