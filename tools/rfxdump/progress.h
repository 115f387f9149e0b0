// The progress line of a long run: which file (and its number in a batch),
// records written, the share of the data done, the rate and the time left,
// drawn on standard error and never on standard output.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace rfxdump {

class Progress {
  public:
    enum class Mode {
        Off,       // nothing is shown
        Terminal,  // one line redrawn in place, at most ten times a second
        Lines,     // plain lines every few seconds, and one when a file is done
    };

    // The mode for a run: Off when `disabled` (--no-progress, -q); Lines when
    // `forced` (--progress) and `fd` is not a terminal; Terminal when `fd` is
    // a terminal and either `forced` or neither was asked for.
    static Mode chooseMode(bool forced, bool disabled, int fd);

    // Progress drawn on `fd` (standard error) in `mode`. A Terminal line
    // appears only once the run has taken about a second.
    Progress(Mode mode, int fd);
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    // Clears a line still on the terminal.
    ~Progress() { clear(); }

    bool on() const { return mode_ != Mode::Off; }

    // Starts file `index` (from 1) of `count`; `totalRecords` is the number
    // of records the file holds when known, else -1 (the share and the time
    // left are then not shown).
    void beginFile(const std::string &name, int index, int count, long long totalRecords);

    // Counts `records` more records written. Cheap enough to call for every
    // record: the clock is read only every few thousand records, and not at
    // all when the progress is off.
    void advance(long long records = 1) {
        done_ += records;
        if (mode_ != Mode::Off && (sinceCheck_ += records) >= kRecordsPerCheck) check();
    }

    // Ends the current file: a Lines progress writes its last line for it.
    void endFile();

    // Removes the line from the terminal (before a message is printed, and at
    // the end of the run). The next check draws it again.
    void clear();

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr long long kRecordsPerCheck = 4096;

    void check();
    void draw(bool final);
    // The line, showing the file as `name`.
    std::string line(const std::string &name) const;
    // The line cut to the terminal's width, the file's name shortened first.
    std::string fittedLine() const;

    Mode mode_;
    int fd_;
    Clock::time_point runStart_;
    Clock::time_point fileStart_;
    Clock::time_point lastDraw_;
    std::string name_;
    int index_ = 0;
    int count_ = 0;
    long long total_ = -1;
    long long done_ = 0;
    long long sinceCheck_ = 0;
    bool shown_ = false;  // a Terminal line stands on the screen
};

}  // namespace rfxdump
