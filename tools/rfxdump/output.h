// Where rfxdump's output goes: output files that appear under their name
// only once they are complete (the buffer drained into them is in
// output_buffer.h).
#pragma once

#include <string>

#include "output_buffer.h"

struct stat;

namespace rfxdump {

// An output file given with -o, written so that the user keeps what they had
// until the new content is complete. A regular file (or a name not yet
// taken) is written under a temporary name beside it and renamed onto the
// name by commit(): a failed or interrupted run leaves the old file as it
// was. A symbolic link is followed, and the file it leads to is replaced,
// so the link stays a link. A replaced file keeps its mode, and its owner
// and group where the process may set them. A name that is not a regular
// file (a device, a FIFO) is written in place. The temporary file is
// removed by abandon(), by the destructor when commit() was not reached,
// and by a terminating signal.
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile() { abandon(); }

    // Opens the output for `name`, the name the user gave. Returns the
    // descriptor to write to, or -1 with failure() set: a file the user
    // could not write with `>` is refused with EACCES before anything is
    // made.
    int open(const std::string &name);
    // Flushes the file to disk and moves it onto its name. Returns false
    // with failure() set; the temporary file is then removed.
    bool commit();
    // Closes the output and removes the temporary file, if any.
    void abandon();

    // The message for the last failure: "cannot write 'NAME': REASON".
    const std::string &failure() const { return failure_; }
    // The temporary file being written, which commit() moves onto the name;
    // empty when the output is written in place.
    const std::string &temporaryPath() const { return temp_; }

  private:
    int openInPlace(const std::string &path);
    int openBeside(const std::string &path, const struct stat *existing);
    bool takeOwnerOf(const struct stat &existing);
    bool fail(const std::string &reason);
    bool failErrno(int error);

    int fd_ = -1;
    bool inPlace_ = false;
    int removalSlot_ = -1;
    std::string name_;
    std::string target_;
    std::string temp_;
    std::string failure_;
};

// True when the output `name` (as given to -o; empty or "-" for standard
// output) is a terminal: standard output on one, /dev/tty, /dev/stdout
// or a terminal's device.
bool outputIsTerminal(const std::string &name);

// The path a chain of symbolic links starting at `path` ends at (relative
// links taken from their own folder). `path` itself when it is not a link or
// does not exist. Returns false with errno set (ELOOP after 40 links).
bool resolveLinks(const std::string &path, std::string &resolved);

// The folder part of `path` with its final slash ("" for a bare name), and
// the name after it.
std::string folderOf(const std::string &path);
std::string baseNameOf(const std::string &path);

// The mkstemp pattern of a temporary file beside `path`, hidden and named
// after it: "FOLDER/.NAME.partXXXXXX" (a long NAME cut, so that the
// pattern stays within the longest name a folder takes).
std::string temporaryPatternBeside(const std::string &path);

}  // namespace rfxdump
