// The progress line of a long run; see progress.h.
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "host_core.h"

namespace rfxdump {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kTerminalDelay{1000};  // a short run shows nothing
constexpr milliseconds kTerminalPeriod{100};  // at most ten redraws a second
constexpr milliseconds kLinesPeriod{5000};    // a plain line every few seconds

// Writes all of s to fd; a failure is ignored: progress is never worth
// ending a run for.
void writeAll(int fd, const std::string &s) {
    const char *p = s.data();
    std::size_t left = s.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The UTF-8 characters in s.
std::size_t characters(const std::string &s) {
    std::size_t n = 0;
    for (char c : s) n += isContinuation(c) ? 0 : 1;
    return n;
}

// Where the character `n` characters after byte `from` of s begins.
std::size_t skipCharacters(const std::string &s, std::size_t from, std::size_t n) {
    std::size_t at = from;
    for (; n > 0 && at < s.size(); --n)
        for (++at; at < s.size() && isContinuation(s[at]);) ++at;
    return at;
}

// 1234567 as "1,234,567".
std::string grouped(long long n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

// A duration in seconds as "m:ss", or "h:mm:ss" from an hour on.
std::string clockTime(double seconds) {
    const long long s = seconds < 0 ? 0 : static_cast<long long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

}  // namespace

Progress::Mode Progress::chooseMode(bool forced, bool disabled, int fd) {
    if (disabled) return Mode::Off;
    const bool terminal = ::isatty(fd) == 1;
    if (terminal) return Mode::Terminal;
    return forced ? Mode::Lines : Mode::Off;
}

Progress::Progress(Mode mode, int fd)
    : mode_(mode), fd_(fd), runStart_(Clock::now()), fileStart_(runStart_), lastDraw_(runStart_) {}

void Progress::beginFile(const std::string &name, int index, int count, long long totalRecords) {
    // A name that needs no quotes shows as it is; any other is quoted, so
    // that no line break or escape sequence in it reaches the terminal.
    const std::string quotedName = quoted(name);
    name_ = quotedName == "'" + name + "'" ? name : quotedName;
    index_ = index;
    count_ = count;
    total_ = totalRecords;
    done_ = 0;
    fileStart_ = Clock::now();
    // A batch of small files moves from file to file, not in records.
    if (mode_ == Mode::Terminal) check();
    sinceCheck_ = 0;
}

void Progress::endFile() {
    if (mode_ == Mode::Lines) draw(true);
}

void Progress::clear() {
    if (mode_ != Mode::Terminal || !shown_) return;
    writeAll(fd_, "\r\033[K");
    shown_ = false;
}

void Progress::check() {
    sinceCheck_ = 0;
    const Clock::time_point now = Clock::now();
    if (mode_ == Mode::Terminal) {
        if (now - runStart_ < kTerminalDelay || now - lastDraw_ < kTerminalPeriod) return;
    } else if (now - lastDraw_ < kLinesPeriod) {
        return;
    }
    lastDraw_ = now;
    draw(false);
}

void Progress::draw(bool final) {
    if (mode_ == Mode::Terminal) {
        writeAll(fd_, "\r" + fittedLine() + "\033[K");
        shown_ = true;
        return;
    }
    writeAll(fd_, line(name_) + (final ? ", done\n" : "\n"));
}

std::string Progress::fittedLine() const {
    // A line longer than the terminal would wrap, and \r could not take it
    // back: the file's name gives way from its start (keeping at least its
    // last few characters), then the line's end.
    constexpr std::size_t kNameKept = 8;
    std::string s = line(name_);
    winsize size{};
    if (::ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) return s;
    const std::size_t room = size.ws_col - 1u;
    const std::size_t length = characters(s);
    if (length <= room) return s;
    const std::size_t nameLength = characters(name_);
    const std::size_t others = length - nameLength;
    const std::size_t kept =
        std::min(nameLength, std::max(kNameKept, room - std::min(room, others + 1)));
    if (kept < nameLength)
        s = line("\u2026" + name_.substr(skipCharacters(name_, 0, nameLength - kept)));
    if (characters(s) <= room) return s;
    return s.substr(0, skipCharacters(s, 0, room - 1)) + "\u2026";
}

std::string Progress::line(const std::string &name) const {
    std::string s = "rfxdump: ";
    if (count_ > 1) s += "[" + std::to_string(index_) + "/" + std::to_string(count_) + "] ";
    s += name + ": " + grouped(done_) + (done_ == 1 ? " record" : " records");
    const double seconds = std::chrono::duration<double>(Clock::now() - fileStart_).count();
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
    if (total_ > 0) {
        const long long percent = done_ >= total_ ? 100 : done_ * 100 / total_;
        s += ", " + std::to_string(percent) + "%";
    }
    if (rate > 0) s += ", " + grouped(static_cast<long long>(rate)) + " records/s";
    if (total_ > 0 && rate > 0 && done_ < total_)
        s += ", " + clockTime(static_cast<double>(total_ - done_) / rate) + " left";
    return s;
}

}  // namespace rfxdump
