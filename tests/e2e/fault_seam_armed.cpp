// The test build's seam: makes the n-th call of one step of writing an
// output fail, so that the end-to-end tests can drive every failure path of
// rfxdump_faults, a build of rfxdump with this seam linked in.
//
// RFXDUMP_FAULT=STEP:N[:ACTION] arms it. STEP is one of the names below, N
// counts the calls of that step from 1, and ACTION is what the N-th call
// does: an errno name (default EIO) makes it fail with that error; a signal
// name (SIGINT, SIGQUIT, ...) sends that signal to the process there; and
// !COMMAND runs COMMAND with the shell and then lets the step go on.
//
// SQLite syncs a database's journal itself: for the step journal-sync, a
// VFS of the seam's own, over the default one, is made the default before
// main() runs; its sync of a rollback journal is the step.
#include <signal.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fault_seam.h"

namespace rfxdump {

namespace {

struct Name {
    const char *text;
    int value;
};

constexpr Name kSteps[] = {
    {"create-temp", static_cast<int>(Step::CreateTemp)},
    {"write", static_cast<int>(Step::Write)},
    {"flush", static_cast<int>(Step::Flush)},
    {"fsync", static_cast<int>(Step::Fsync)},
    {"chown", static_cast<int>(Step::Chown)},
    {"chmod", static_cast<int>(Step::Chmod)},
    {"rename", static_cast<int>(Step::Rename)},
    {"link", static_cast<int>(Step::Link)},
    {"sqlite-open", static_cast<int>(Step::SqliteOpen)},
    {"begin", static_cast<int>(Step::SqliteBegin)},
    {"create", static_cast<int>(Step::SqliteCreate)},
    {"insert", static_cast<int>(Step::SqliteInsert)},
    {"commit", static_cast<int>(Step::SqliteCommit)},
    {"journal-sync", static_cast<int>(Step::JournalSync)},
};

constexpr Name kErrors[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT},
                            {"EACCES", EACCES}, {"EPERM", EPERM},   {"EROFS", EROFS},
                            {"EXDEV", EXDEV},   {"EEXIST", EEXIST}, {"EFBIG", EFBIG},
                            {"EINVAL", EINVAL}};

constexpr Name kSignals[] = {{"SIGHUP", SIGHUP},   {"SIGINT", SIGINT},       {"SIGQUIT", SIGQUIT},
                             {"SIGTERM", SIGTERM}, {"SIGALRM", SIGALRM},     {"SIGUSR1", SIGUSR1},
                             {"SIGUSR2", SIGUSR2}, {"SIGPIPE", SIGPIPE},     {"SIGXCPU", SIGXCPU},
                             {"SIGXFSZ", SIGXFSZ}, {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
                             {"SIGKILL", SIGKILL}};

template <std::size_t N>
int lookUp(const Name (&names)[N], const std::string &text) {
    for (const Name &name : names)
        if (text == name.text) return name.value;
    return -1;
}

struct Arming {
    int step = -1;
    long call = 0;
    std::string action = "EIO";
    long seen = 0;
};

// Reads RFXDUMP_FAULT once; a value that does not parse is fatal, so that
// a mistyped test cannot pass by arming nothing.
Arming &arming() {
    static Arming armed = [] {
        Arming a;
        const char *text = std::getenv("RFXDUMP_FAULT");
        if (text == nullptr || text[0] == '\0') return a;
        const std::string spec = text;
        const std::size_t first = spec.find(':');
        const std::size_t second = first == std::string::npos ? first : spec.find(':', first + 1);
        a.step = lookUp(kSteps, spec.substr(0, first));
        if (first != std::string::npos) a.call = std::strtol(spec.c_str() + first + 1, nullptr, 10);
        if (second != std::string::npos) a.action = spec.substr(second + 1);
        if (a.step < 0 || a.call <= 0) std::abort();
        return a;
    }();
    return armed;
}

// --- The VFS whose journal syncs are the step journal-sync

// A file of the VFS: the default VFS's file, which lies right after it.
struct SeamFile {
    sqlite3_file base;
    bool journal;
    sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
};

sqlite3_vfs *g_defaultVfs = nullptr;

SeamFile *seamFile(sqlite3_file *file) {
    return reinterpret_cast<SeamFile *>(file);
}

int seamSync(sqlite3_file *file, int flags) {
    SeamFile *f = seamFile(file);
    if (f->journal) {
        if (const int error = injectedFault(Step::JournalSync)) {
            errno = error;
            return SQLITE_IOERR_FSYNC;
        }
    }
    return f->real()->pMethods->xSync(f->real(), flags);
}

int seamClose(sqlite3_file *file) {
    sqlite3_file *real = seamFile(file)->real();
    return real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
}

// Every other method passes the call on to the default VFS's file.
#define RFX_FORWARD(name, params, args)              \
    int seam##name params {                          \
        sqlite3_file *real = seamFile(file)->real(); \
        return real->pMethods->x##name args;         \
    }
RFX_FORWARD(Read, (sqlite3_file * file, void *out, int n, sqlite3_int64 at), (real, out, n, at))
RFX_FORWARD(Write, (sqlite3_file * file, const void *in, int n, sqlite3_int64 at),
            (real, in, n, at))
RFX_FORWARD(Truncate, (sqlite3_file * file, sqlite3_int64 size), (real, size))
RFX_FORWARD(FileSize, (sqlite3_file * file, sqlite3_int64 *size), (real, size))
RFX_FORWARD(Lock, (sqlite3_file * file, int level), (real, level))
RFX_FORWARD(Unlock, (sqlite3_file * file, int level), (real, level))
RFX_FORWARD(CheckReservedLock, (sqlite3_file * file, int *out), (real, out))
RFX_FORWARD(FileControl, (sqlite3_file * file, int op, void *arg), (real, op, arg))
RFX_FORWARD(SectorSize, (sqlite3_file * file), (real))
RFX_FORWARD(DeviceCharacteristics, (sqlite3_file * file), (real))
#undef RFX_FORWARD

// Version 1 of the methods: no shared memory (WAL) and no mapping, which a
// rollback journal needs neither of.
const sqlite3_io_methods kSeamMethods = {
    1,
    seamClose,
    seamRead,
    seamWrite,
    seamTruncate,
    seamSync,
    seamFileSize,
    seamLock,
    seamUnlock,
    seamCheckReservedLock,
    seamFileControl,
    seamSectorSize,
    seamDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int seamOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags) {
    SeamFile *f = seamFile(file);
    f->base.pMethods = nullptr;
    f->journal = (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0;
    const int rc = g_defaultVfs->xOpen(g_defaultVfs, name, f->real(), flags, outFlags);
    if (rc == SQLITE_OK) f->base.pMethods = &kSeamMethods;
    return rc;
}

sqlite3_vfs g_seamVfs;

bool registerSeamVfs() {
    if (arming().step != static_cast<int>(Step::JournalSync)) return false;
    g_defaultVfs = sqlite3_vfs_find(nullptr);
    g_seamVfs = *g_defaultVfs;
    g_seamVfs.iVersion = 1;
    g_seamVfs.zName = "rfxdump-seam";
    g_seamVfs.szOsFile = static_cast<int>(sizeof(SeamFile)) + g_defaultVfs->szOsFile;
    g_seamVfs.xOpen = seamOpen;
    return sqlite3_vfs_register(&g_seamVfs, 1) == SQLITE_OK;
}

[[maybe_unused]] const bool g_seamVfsRegistered = registerSeamVfs();

}  // namespace

int injectedFault(Step step) {
    Arming &a = arming();
    if (static_cast<int>(step) != a.step || ++a.seen != a.call) return 0;
    if (a.action[0] == '!') {
        if (std::system(a.action.c_str() + 1) != 0) std::abort();
        return 0;
    }
    const int signo = lookUp(kSignals, a.action);
    if (signo > 0) {
        ::raise(signo);
        return 0;
    }
    const int error = lookUp(kErrors, a.action);
    if (error < 0) std::abort();
    return error;
}

}  // namespace rfxdump
