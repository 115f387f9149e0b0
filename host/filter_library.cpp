// Loading the filter library at run time; see filter_library.h.
#include "filter_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "quoting.h"

// The filter is a plug-in, installed into a folder of its own (the build's
// RFX_FILTER_DIR), not into the loader's library folder.
#ifndef RFXHOST_FILTER_DIR
#define RFXHOST_FILTER_DIR "/usr/local/lib/vs-rfx"
#endif
// The filter folder as seen from the executables' directory of the same
// installation, so that an installed tree finds its own filter wherever its
// prefix was put (a temporary prefix, a package unpacked elsewhere).
#ifndef RFXHOST_FILTER_DIR_FROM_BINDIR
#define RFXHOST_FILTER_DIR_FROM_BINDIR "../lib/vs-rfx"
#endif

namespace rfxhost {

namespace {

constexpr const char *kLibraryName = "libvs_rfx.so";

// The directory of the running executable; empty when /proc/self/exe cannot
// be read.
std::string executableDirectory() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

std::string libraryIn(const std::string &directory) {
    return directory + "/" + kLibraryName;
}

}  // namespace

FilterLibrary::~FilterLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

const char *FilterLibrary::installedDirectory() {
    return RFXHOST_FILTER_DIR;
}

bool FilterLibrary::load(const std::string &path, std::string &error) {
    std::vector<std::string> directories;
    const std::string beside = executableDirectory();
    if (!beside.empty()) {
        directories.push_back(beside);
        directories.push_back(beside + "/" + RFXHOST_FILTER_DIR_FROM_BINDIR);
    }
    // None in a build with no installed tree of its own (pip's).
    if (*installedDirectory() != '\0') directories.push_back(installedDirectory());
    return load(path, directories, error);
}

bool FilterLibrary::load(const std::string &path, const std::vector<std::string> &directories,
                         std::string &error) {
    if (!path.empty()) {
        // A bare file name is a file here, not a name for the loader to search.
        return loadFrom(path.find('/') == std::string::npos ? "./" + path : path, error);
    }
    if (directories.empty()) {
        error = "no directory to look for the filter in";
        return false;
    }
    for (const std::string &directory : directories) {
        const std::string candidate = libraryIn(directory);
        if (::access(candidate.c_str(), F_OK) == 0) return loadFrom(candidate, error);
    }
    // In none of them: the user is told every place looked in, not only the last.
    std::string places;
    for (std::size_t i = 0; i < directories.size(); ++i)
        places += (i == 0                        ? ""
                   : i + 1 == directories.size() ? " or "
                                                 : ", ") +
                  quoted(directories[i]);
    path_ = libraryIn(directories.back());
    error = std::string("cannot load filter '") + kLibraryName + "': it is in none of " + places;
    return false;
}

const void *FilterLibrary::symbol(const char *name) const {
    return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

void FilterLibrary::useLinked(VwGetRtnsFn getRtns, const std::string &name) {
    path_ = name;
    getRtns(rtns_, VW_RTN_ENTRIES);
}

bool FilterLibrary::loadFrom(const std::string &path, std::string &error) {
    path_ = path;
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *reason = ::dlerror();
        error = "cannot load filter " + quoted(path) + ": " + (reason ? reason : "unknown error");
        return false;
    }
    void *symbol = ::dlsym(handle_, "VwGetRtns");
    if (symbol == nullptr) {
        const char *reason = ::dlerror();
        error = "filter " + quoted(path) + " has no VwGetRtns: " + (reason ? reason : "not found");
        return false;
    }
    VwGetRtnsFn getRtns;
    std::memcpy(&getRtns, &symbol, sizeof getRtns);
    getRtns(rtns_, VW_RTN_ENTRIES);
    return true;
}

}  // namespace rfxhost
