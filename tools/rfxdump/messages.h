// rfxdump's lines on standard error and its exit statuses: a note, a
// warning, a failure, a usage error, each first clearing the progress line.
#pragma once

#include <string>

namespace rfxdump {

class Progress;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The progress line that every message clears first (null: none).
void setMessageProgress(Progress *progress);

// "rfxdump: MESSAGE".
void note(const std::string &message);
// "rfxdump: warning: MESSAGE".
void warn(const std::string &message);
// Says `message` as note() does; returns kExitFailure.
int failure(const std::string &message);
// Says `message` and where help is; returns kExitUsage.
int usageError(const std::string &message);

// Ends what was printed on standard output (the help, the version) with
// `status`, or with exit 1 and the reason when it could not be written (a
// full device, a read-only file), as GNU tools do.
int endStandardOutput(int status);

}  // namespace rfxdump
