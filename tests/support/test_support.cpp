#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tactline::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("tactline-test-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

LogCapture::LogCapture() {
    previous_ = set_log_sink([this](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    });
}

LogCapture::~LogCapture() { set_log_sink(previous_); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

int LogCapture::index_of(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].find(fragment) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
}

int LogCapture::count(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
        return l.find(fragment) != std::string::npos;
    }));
}

std::string LogCapture::joined() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
}

MidiTrack track_at(std::vector<TimedEvent> events, int64_t end_tick) {
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.tick < b.tick; });
    MidiTrack track;
    int64_t now = 0;
    for (auto& te : events) {
        MidiEvent e = te.event;
        e.delta = te.tick - now;
        now = te.tick;
        track.events.push_back(std::move(e));
    }
    track.events.push_back(make_end_of_track(std::max<int64_t>(0, end_tick - now)));
    return track;
}

void write_midi(const fs::path& path, int division, std::vector<MidiTrack> tracks) {
    MidiFile file;
    file.format = tracks.size() == 1 ? 0 : 1;
    file.division = division;
    file.tracks = std::move(tracks);
    std::string error;
    if (!write_midi_file(path, file, &error)) throw std::runtime_error("write_midi: " + error);
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

::testing::AssertionResult wait_until(const std::function<bool()>& done,
                                      std::chrono::milliseconds limit,
                                      const std::function<void()>& between) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= give_up) {
            return ::testing::AssertionFailure()
                   << "still not done after " << limit.count() << " ms of waiting";
        }
        if (between) {
            between();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return ::testing::AssertionSuccess();
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

RunResult run_command(const std::vector<std::string>& argv, const std::string& stdin_text) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (!stdin_text.empty()) {
        ssize_t ignored = write(in_pipe[1], stdin_text.data(), stdin_text.size());
        (void)ignored;
    }
    close(in_pipe[1]);
    RunResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace tactline::test

#include <gtest/gtest.h>

#include "model/interprete_midi.h"

namespace tactline::test {

MidiInspector analysed_midi(const TempDir& dir, std::vector<TimedEvent> events, int64_t end_tick,
                            int division, const std::string& name) {
    const fs::path path = dir / name;
    write_midi(path, division, {track_at(std::move(events), end_tick)});
    MidiInspector inspector(path);
    EXPECT_TRUE(inspector.analyze()) << "analysis of " << path << " failed";
    return inspector;
}

TimedEvent ts_at(int64_t tick, int numerator, int denominator) {
    return {tick, make_time_signature(0, numerator, denominator)};
}

TimedEvent tempo_at(int64_t tick, uint32_t microseconds_per_quarter) {
    return {tick, make_tempo(0, microseconds_per_quarter)};
}

TimedEvent marker_at(int64_t tick, const std::string& text) { return {tick, make_marker(0, text)}; }

}  // namespace tactline::test
