#pragma once
// Helpers shared by the test suites: temporary directories, captured log
// lines, bounded waits and small MIDI files built with our own writer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/log.h"
#include "model/smf.h"

namespace tactline::test {

// A fresh directory under the system temp dir, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Collects every log line while it lives (from any thread); restores the
// previous sink after.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    bool contains(const std::string& fragment) const { return index_of(fragment) >= 0; }
    // Position of the first line holding `fragment`, or -1.
    int index_of(const std::string& fragment) const;
    int count(const std::string& fragment) const;
    std::string joined() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
};

// Polls `done` until it holds, running `between` after each miss (a short
// sleep when empty). A failure, saying how long it waited, once `limit` has
// passed: a condition that never comes is a failed test, not a hung suite.
::testing::AssertionResult wait_until(const std::function<bool()>& done,
                                      std::chrono::milliseconds limit,
                                      const std::function<void()>& between = {});

// Events of one track given by absolute tick (sorted by the builder); the
// End of Track goes at `end_tick` (or after the last event when it is smaller).
struct TimedEvent {
    int64_t tick;
    MidiEvent event;  // its delta is ignored
};
MidiTrack track_at(std::vector<TimedEvent> events, int64_t end_tick = 0);

// Writes a one-track (format 0) or multi-track (format 1) file.
void write_midi(const std::filesystem::path& path, int division, std::vector<MidiTrack> tracks);

// Reads a text file whole.
std::string slurp(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// A time limit for a wait in a test, stretched by the factor sanitized builds
// raise every test's time-out by.
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);

// `argv` as execv takes it (pointing into `argv`, ended by a null). Make it
// before a fork: another thread may hold the allocator's lock at that moment,
// and the child must not wait for it.
std::vector<char*> exec_argv(const std::vector<std::string>& argv);

// Runs a command (argument list, no shell, in a process group of its own);
// returns its exit status and output. One still running (or its output still
// open) after `limit` is a failure, never a hung suite: its group is sent
// SIGTERM, then SIGKILL after a few seconds' grace, and the result has status
// -1, `timed_out` set and a line at the end of `err` saying what happened.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
    bool timed_out = false;
};
inline constexpr std::chrono::seconds COMMAND_LIMIT{180};
RunResult run_command(const std::vector<std::string>& argv, const std::string& stdin_text = "",
                      std::chrono::milliseconds limit = scaled(COMMAND_LIMIT));

// A program running beside the test, its standard output in a file (its
// errors in the same name plus ".err"); ended by its own PID (SIGTERM, then
// SIGKILL after 10 s) if it is still running when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& output_path);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Waits up to `seconds` for the program to end; its exit status, or -1.
    int wait_for_exit(double seconds);
    bool started() const { return pid_ > 0; }

private:
    int pid_ = -1;
    bool exited_ = false;
};

// A JACK server of the test's own on the dummy driver (a real, clock-paced
// audio and MIDI device), named after the test process so that tests run at
// once never share one; its clients find it through JACK_DEFAULT_SERVER.
class JackServer {
public:
    // `log_dir` receives the server's output ("jackd.log").
    explicit JackServer(std::filesystem::path log_dir);
    ~JackServer();  // stops the server and forgets the name
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    // Starts the server at `rate` Hz and waits until it takes clients.
    ::testing::AssertionResult start(int rate = 48000);
    void stop();
    const std::string& name() const { return name_; }
    static bool available();

private:
    std::filesystem::path log_dir_;
    std::string name_;
    std::unique_ptr<Child> jackd_;
};

}  // namespace tactline::test

namespace tactline {
class MidiInspector;
}

namespace tactline::test {

// Writes a one-track file with the given events and End of Track at `end_tick`
// into `dir`, then analyses it; the test fails if the analysis does.
MidiInspector analysed_midi(const TempDir& dir, std::vector<TimedEvent> events, int64_t end_tick,
                            int division = 480, const std::string& name = "work.mid");

// Shorthands for the meta events the analysis reads.
TimedEvent ts_at(int64_t tick, int numerator, int denominator);
TimedEvent tempo_at(int64_t tick, uint32_t microseconds_per_quarter);
TimedEvent marker_at(int64_t tick, const std::string& text);

}  // namespace tactline::test
