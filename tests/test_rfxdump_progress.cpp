// rfxdump's progress line as a terminal and a log see it: the mode each
// choice gives, the plain lines of --progress, and the line redrawn in
// place on a terminal, which shows only once a run has taken a second and
// never grows wider than the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "progress.h"

namespace {

using rfxdump::Progress;

// Everything written to `fd` so far (it must not block once drained).
std::string drain(int fd) {
    std::string got;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

std::size_t utf8Length(const std::string &s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// A pseudo-terminal of the given width: `leader` reads what is drawn on
// `follower`.
struct Terminal {
    explicit Terminal(unsigned short columns) {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = 24;
        EXPECT_EQ(::openpty(&leader, &follower, nullptr, nullptr, &size), 0);
    }
    ~Terminal() {
        ::close(leader);
        ::close(follower);
    }
    int leader = -1;
    int follower = -1;
};

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fds, O_NONBLOCK), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

// What a progress in line mode writes to a log while `run` drives it (and
// as it is destroyed).
template <class Run>
std::string linesOf(Run run) {
    Pipe pipe;
    {
        Progress progress(Progress::Mode::Lines, pipe.fds[1]);
        run(progress);
    }
    return drain(pipe.fds[0]);
}

TEST(ProgressMode, EachChoiceGivesItsMode) {
    Terminal terminal(80);
    Pipe pipe;
    const struct {
        bool forced, disabled, onTerminal;
        Progress::Mode mode;
    } kCases[] = {
        {false, false, true, Progress::Mode::Terminal}, {false, false, false, Progress::Mode::Off},
        {true, false, true, Progress::Mode::Terminal},  {true, false, false, Progress::Mode::Lines},
        {false, true, true, Progress::Mode::Off},       {true, true, false, Progress::Mode::Off},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(Progress::chooseMode(c.forced, c.disabled,
                                       c.onTerminal ? terminal.follower : pipe.fds[1]),
                  c.mode)
            << "forced " << c.forced << ", disabled " << c.disabled << ", terminal "
            << c.onTerminal;
}

TEST(ProgressLines, OneLineForEachFileDone) {
    const std::string got = linesOf([](Progress &progress) {
        progress.beginFile("a.rfx", 1, 2, 3);
        progress.advance(3);
        progress.endFile();
        progress.beginFile("b.rfx", 2, 2, -1);
        progress.advance(1234567);
        progress.endFile();
        progress.clear();  // nothing to take back on a log
    });
    const std::size_t first = got.find('\n');
    ASSERT_NE(first, std::string::npos) << got;
    EXPECT_EQ(got.rfind("rfxdump: [1/2] a.rfx: 3 records, 100%", 0), 0u) << got;
    EXPECT_EQ(got.substr(first - 6, 7), ", done\n") << got;
    // No record count known: no share and no time left.
    const std::string second = got.substr(first + 1);
    EXPECT_EQ(second.rfind("rfxdump: [2/2] b.rfx: 1,234,567 records", 0), 0u) << second;
    EXPECT_EQ(second.find('%'), std::string::npos) << second;
    EXPECT_EQ(second.find("left"), std::string::npos) << second;
    EXPECT_EQ(second.back(), '\n');
    EXPECT_EQ(got.find('\r'), std::string::npos) << got;
}

TEST(ProgressLines, AFileEndedShortOfItsCountSaysTheTimeLeft) {
    // At the rate reached so far: one record left of a million read at
    // once is under half a second; a few records read over 20 ms, with an
    // hour's worth left at any rate this machine could reach, are hours.
    const std::string got = linesOf([](Progress &progress) {
        progress.beginFile("a.rfx", 1, 2, 1000001);
        progress.advance(1000000);
        progress.endFile();
        progress.beginFile("b.rfx", 2, 2, 1000000000000);
        progress.advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        progress.endFile();
    });
    const std::size_t first = got.find('\n');
    ASSERT_NE(first, std::string::npos) << got;
    EXPECT_NE(got.substr(0, first).find(", 99%, "), std::string::npos) << got;
    EXPECT_NE(got.substr(0, first).find(" records/s, 0:00 left, done"), std::string::npos) << got;
    const std::string second = got.substr(first + 1);
    const std::size_t left = second.find(" left, done");
    ASSERT_NE(left, std::string::npos) << second;
    // h:mm:ss, the hours as many as it takes.
    const std::size_t start = second.rfind(", ", left) + 2;
    const std::string time = second.substr(start, left - start);
    ASSERT_GE(time.size(), 7u) << time;
    const std::string tail = time.substr(time.size() - 6);
    EXPECT_TRUE(tail[0] == ':' && tail[3] == ':' && tail[1] <= '5' && tail[4] <= '5') << time;
    EXPECT_EQ(time.find_first_not_of("0123456789:"), std::string::npos) << time;
}

TEST(ProgressTerminal, AShortRunShowsNothing) {
    Terminal terminal(80);
    {
        Progress progress(Progress::Mode::Terminal, terminal.follower);
        progress.beginFile("a.rfx", 1, 1, 100000);
        progress.advance(100000);
        progress.endFile();
        progress.clear();
    }
    EXPECT_EQ(drain(terminal.leader), "");
}

// What a Terminal progress draws for one file on a terminal `columns` wide,
// once the run has taken its second: the line between "\r" and "\033[K".
std::string lineDrawn(Terminal &terminal, Progress &progress, const std::string &name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    progress.beginFile(name, 3, 12, 5000);  // a new file looks at once
    const std::string drawn = drain(terminal.leader);
    const std::string erase = "\033[K";
    if (drawn.size() < 1 + erase.size() || drawn.front() != '\r' ||
        drawn.substr(drawn.size() - erase.size()) != erase)
        return "not one line: " + drawn;
    return drawn.substr(1, drawn.size() - 1 - erase.size());
}

const char kLongName[] = "archive/customers_of_the_northern_branch_1989.rfx";

TEST(ProgressTerminal, ALongRunDrawsOneLineThatFitsAndIsCleared) {
    Terminal terminal(45);
    Progress progress(Progress::Mode::Terminal, terminal.follower);
    const std::string line = lineDrawn(terminal, progress, kLongName);
    EXPECT_LE(utf8Length(line), 44u) << line;
    // The name gave way from its start; its end and the figures stay.
    EXPECT_EQ(line.rfind("rfxdump: [3/12] \u2026", 0), 0u) << line;
    EXPECT_NE(line.find("1989.rfx: 0 records, 0%"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);

    progress.clear();
    EXPECT_EQ(drain(terminal.leader), "\r\033[K");
    progress.clear();  // once cleared, nothing more
    EXPECT_EQ(drain(terminal.leader), "");
}

TEST(ProgressTerminal, OnANarrowTerminalTheLineIsCutAtItsEnd) {
    Terminal terminal(20);
    Progress progress(Progress::Mode::Terminal, terminal.follower);
    const std::string line = lineDrawn(terminal, progress, kLongName);
    EXPECT_EQ(utf8Length(line), 19u) << line;
    // Room for 19 characters: the 16 before the name, the "…" it became
    // (with the first of the characters it keeps), and a "…" for the rest.
    EXPECT_EQ(line, "rfxdump: [3/12] \u20261\u2026") << line;
}

}  // namespace
