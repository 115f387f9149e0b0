// Loading libvs_rfx.so at run time and reaching its entry routines, as a
// viewer does: dlopen, dlsym of VwGetRtns, and the table it fills.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "vs_rfx.h"

namespace rfxhost {

// A loaded filter library and its entry table.
class FilterLibrary {
  public:
    FilterLibrary() = default;
    FilterLibrary(const FilterLibrary &) = delete;
    FilterLibrary &operator=(const FilterLibrary &) = delete;
    ~FilterLibrary();

    // Loads the library at `path`, or, when `path` is empty, libvs_rfx.so
    // from the executable's own directory (a build tree), then from the
    // filter folder of the installation the executable is part of, then from
    // the filter folder the build was configured for (installedDirectory()).
    // Fills the entry table from
    // VwGetRtns. Returns false with a message naming the path and the
    // loader's reason in `error`.
    bool load(const std::string &path, std::string &error);

    // Loads the library at `path`, or, when `path` is empty, libvs_rfx.so
    // from the first of `directories` that holds one (a host that is not an
    // executable of its own, such as a Python module, names the directories
    // to search). When none holds one, the message lists every directory
    // looked in. Returns as load() does.
    bool load(const std::string &path, const std::vector<std::string> &directories,
              std::string &error);

    // The installed filter folder that load() searches last, where the
    // installation puts libvs_rfx.so (/usr/lib/<triplet>/vs-rfx in the
    // Debian package); empty in a build that installs none (pip's).
    static const char *installedDirectory();

    // Fills the entry table from `getRtns`, the VwGetRtns of a filter linked
    // into the program itself (a fuzz target, a test), without loading any
    // library; path() then gives `name` and symbol() finds nothing. The
    // table stays valid for as long as the program runs.
    void useLinked(VwGetRtnsFn getRtns, const std::string &name);

    // The path the library was loaded from.
    const std::string &path() const { return path_; }

    // The address of the library's exported symbol `name` (VwRfxId, say), or
    // null when it exports none of that name or is not loaded.
    const void *symbol(const char *name) const;

    // Entry `index` (a VW_RTN_* value) cast to its routine type.
    template <class Fn>
    Fn entry(int index) const {
        Fn fn;
        static_assert(sizeof fn == sizeof rtns_[0]);
        std::memcpy(&fn, &rtns_[index], sizeof fn);
        return fn;
    }

  private:
    bool loadFrom(const std::string &path, std::string &error);

    void *handle_ = nullptr;
    std::string path_;
    VwRoutine rtns_[VW_RTN_ENTRIES] = {};
};

}  // namespace rfxhost
