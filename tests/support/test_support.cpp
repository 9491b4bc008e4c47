/*
 * Implements the shared test helpers: temporary directories, log capture, bounded polling, MIDI
 * file building and three ways of running other programs. run_command forks a command into its own
 * process group and feeds its input and drains both outputs through one poll loop. Once its time
 * limit passes, it escalates from SIGTERM to SIGKILL. Child runs a long-lived program with output
 * sent to files and ends it by PID when destroyed; JackServer runs jackd through it. Each argv
 * handed to exec is built with exec_argv before the fork.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_video.h"

namespace tactline::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    // Up to 100 random names are tried; create_directory reports false for one that already
    // exists, so a clash just draws again.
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
    // Errors are swallowed, since a destructor must not throw.
    fs::remove_all(path_, ec);
}

LogCapture::LogCapture() {
    // The sink may be called from any thread, hence the lock; the sink it replaces is kept and put
    // back by the destructor.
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
    // The sort is stable, so events at the same tick keep the caller's order; ticks then become
    // deltas. For example, events at 0, 480 and 480 with end_tick 960 get deltas 0, 480 and 0, and
    // End of Track gets 480; an end_tick at or before the last event gives it 0.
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
    // The deadline is fixed once. `done` is tested before any wait, so a condition already true
    // returns at once.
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

std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
    return limit * TACTLINE_TEST_TIMEOUT_SCALE;
}

namespace {

using Clock = std::chrono::steady_clock;

// How long a command asked to end may take before it is killed, and how long
// its output is still read after that (a process outside its group may hold
// it open).
constexpr auto TERM_GRACE = std::chrono::seconds(3);
constexpr auto KILL_GRACE = std::chrono::seconds(1);

// SIGPIPE held back on this thread while it writes a child's input: a child
// that ends without reading it must not end the test program. One raised
// meanwhile is taken off before the old mask comes back.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~SigpipeHeld() {
        // If SIGPIPE was already blocked, the mask stays as it is and any pending SIGPIPE is left
        // for whoever blocked it.
        if (sigismember(&previous_, SIGPIPE)) return;
        const timespec none{0, 0};
        // A zero timeout takes pending SIGPIPEs off without waiting, so none is delivered when the
        // old mask returns.
        while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
};

// poll skips a negative descriptor, so closing an entry also drops it from the poll set and
// prevents a second close.
void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The time left is rounded up so poll never wakes just before the step. For example, 25.3 ms left
// gives 26 while reading and 10 otherwise; a passed step gives 0, and the result never exceeds 60
// s.
int poll_wait_ms(Clock::time_point until, bool reading) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    // With no output left to watch, the child's end is looked for every 10 ms.
    const long long cap = reading ? left : std::min<long long>(left, 10);
    return static_cast<int>(std::clamp<long long>(cap, 0, 60'000));
}

std::string command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    return line;
}

}  // namespace

// The pointers point into `argv`'s strings, so `argv` must outlive the result unchanged until
// exec.
std::vector<char*> exec_argv(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

RunResult run_command(const std::vector<std::string>& argv, const std::string& stdin_text,
                      std::chrono::milliseconds limit) {
    // Everything the child needs is made before the fork.
    const std::vector<char*> args = exec_argv(argv);
    // Close-on-exec, so that a command another thread starts meanwhile does
    // not keep these pipes open.
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // dup2 in the child gives descriptors 0, 1 and 2 without close-on-exec, so only those pipe
    // ends survive exec.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // A group of its own, so that what it starts is ended with it.
        setpgid(0, 0);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        execvp(args[0], args.data());
        // Exec failed: 127, as a shell reports for a command not found.
        _exit(127);
    }
    // The group is also set from the parent, so it exists before any kill(-pid), whichever process
    // runs first.
    setpgid(pid, pid);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    int in_fd = in_pipe[1];
    // Non-blocking, so large input is written in pieces as the pipe drains and the loop never
    // stalls on output.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
    // With no input the child sees end of input at once, and the -1 takes the entry out of the
    // poll.
    if (stdin_text.empty()) close_fd(in_fd);
    const SigpipeHeld sigpipe_held;

    RunResult result;
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    size_t written = 0;
    char buf[65536];
    int status = 0;
    bool reaped = false, terminated = false, killed = false;
    Clock::time_point next_step = Clock::now() + limit;
    while (true) {
        // Once the child is reaped its input has no reader, so writing stops.
        if (!reaped && waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
            close_fd(fds[2].fd);
        }
        const bool reading = fds[0].fd >= 0 || fds[1].fd >= 0;
        // Output held open by a leftover process keeps the loop running after the reap, until the
        // limit.
        if (reaped && !reading) break;
        const Clock::time_point now = Clock::now();
        if (now >= next_step) {
            // The SIGKILL grace has passed: reading stops even if some output is still held open.
            if (killed) break;
            // Sent to the group, so that a process it started and left behind
            // holding its output is ended too.
            const int sig = terminated ? SIGKILL : SIGTERM;
            kill(-pid, sig);
            // Also sent to the PID itself, in case the child is no longer in that group.
            if (!reaped) kill(pid, sig);
            // The first step sends SIGTERM and waits TERM_GRACE, the second sends SIGKILL and
            // waits KILL_GRACE, and the third reaches the break above.
            killed = terminated;
            terminated = true;
            next_step = now + (killed ? KILL_GRACE : TERM_GRACE);
            continue;
        }
        if (poll(fds, 3, poll_wait_ms(next_step, reading)) < 0) {
            if (errno == EINTR) continue;
            const std::string error = std::strerror(errno);
            // Before throwing, the group is killed and the child reaped, so no process outlives
            // the failed call.
            kill(-pid, SIGKILL);
            if (!reaped) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            throw std::runtime_error("poll: " + error);
        }
        for (int i = 0; i < 2; ++i) {
            // Hang-up and error are read too: the read then returns 0 or fails, which closes that
            // output.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close_fd(fds[i].fd);
            }
        }
        // Any event, including an error once the reader is gone, leads to one write; with SIGPIPE
        // held, a broken pipe just fails with EPIPE.
        if (fds[2].fd >= 0 && fds[2].revents) {
            const ssize_t n =
                write(fds[2].fd, stdin_text.data() + written, stdin_text.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // Closed when everything is written, so the child sees end of input, or on a real
            // failure; EAGAIN means the pipe is full and a later poll retries.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == stdin_text.size())
                close_fd(fds[2].fd);
        }
    }
    for (pollfd& p : fds) close_fd(p.fd);
    // The child is still unreaped here only after SIGKILL was sent to it.
    if (!reaped) waitpid(pid, &status, 0);

    if (!terminated) {
        // A child ended by a signal also gets -1.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }
    result.timed_out = true;
    // Keeps the note on a line of its own after the command's error output.
    if (!result.err.empty() && result.err.back() != '\n') result.err += '\n';
    result.err +=
        "run_command: not finished within " + std::to_string(limit.count()) + " ms, so ended " +
        (killed
             ? "with SIGKILL (it outlived SIGTERM by " + std::to_string(TERM_GRACE.count()) + " s)"
             : std::string("with SIGTERM")) +
        ": " + command_line(argv) + "\n";
    return result;
}

}  // namespace tactline::test

namespace tactline::test {
namespace {

double steady_seconds_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::string& output_path) {
    // Everything is made before the fork: the test's threads may hold the
    // allocator's lock at that moment, and the child must not wait for it.
    const std::string err_path = output_path + ".err";
    const std::vector<char*> args = exec_argv(argv);
    // A failed fork leaves pid_ negative, so started() is false and the destructor does nothing.
    pid_ = fork();
    if (pid_ == 0) {
        // If a file cannot be opened, the program keeps the test's own stream for it.
        const int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) dup2(out, STDOUT_FILENO);
        if (err >= 0) dup2(err, STDERR_FILENO);
        execvp(args[0], args.data());
        _exit(127);
    }
}

Child::~Child() {
    if (pid_ > 0 && !exited_) {
        // After the ten seconds, a program still running is killed and reaped with a blocking
        // wait.
        kill(pid_, SIGTERM);
        // One that ignores the request is not waited for forever.
        wait_for_exit(10.0);
        if (!exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
}

int Child::wait_for_exit(double seconds) {
    const double give_up = steady_seconds_now() + seconds;
    while (pid_ > 0) {
        int status = 0;
        // Polled every 20 ms; an exit by signal, or no exit within `seconds`, returns -1.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (steady_seconds_now() >= give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

JackServer::JackServer(std::filesystem::path log_dir)
    : log_dir_(std::move(log_dir)), name_("tactline-test-" + std::to_string(getpid())) {
    // Set for the whole process, so each JACK client the test starts, including jack_wait below,
    // finds this server by name.
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
}

JackServer::~JackServer() {
    stop();
    unsetenv("JACK_DEFAULT_SERVER");
}

bool JackServer::available() { return run_command({"sh", "-c", "command -v jackd"}).status == 0; }

::testing::AssertionResult JackServer::start(int rate) {
    const std::filesystem::path log = log_dir_ / "jackd.log";
    // Replacing jackd_ destroys any server started before, which ends it first.
    jackd_ = std::make_unique<Child>(
        // A long client time-out: on a loaded machine a late client must not
        // be dropped from the graph.
        std::vector<std::string>{"jackd", "-n", name_, "--no-realtime", "-t", "10000", "-d",
                                 "dummy", "-r", std::to_string(rate), "-p", "256"},
        log.string());
    // Waits up to 10 s for the server to take clients; on failure the jackd log is added to the
    // message.
    const auto waited = run_command({"jack_wait", "-w", "-t", "10"});
    if (waited.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "JACK server did not start: " << waited.out << waited.err << slurp(log);
}

// Destroying the Child ends jackd if it is still running.
void JackServer::stop() { jackd_.reset(); }

}  // namespace tactline::test

#include <gtest/gtest.h>

#include "model/interprete_midi.h"

namespace tactline::test {

MidiInspector analysed_midi(const TempDir& dir, std::vector<TimedEvent> events, int64_t end_tick,
                            int division, const std::string& name) {
    const fs::path path = dir / name;
    write_midi(path, division, {track_at(std::move(events), end_tick)});
    MidiInspector inspector(path);
    // EXPECT rather than ASSERT, so the inspector is returned either way and the test can go on.
    EXPECT_TRUE(inspector.analyze()) << "analysis of " << path << " failed";
    return inspector;
}

TimedEvent ts_at(int64_t tick, int numerator, int denominator) {
    // The delta is 0 here; track_at sets the real one from the tick.
    return {tick, make_time_signature(0, numerator, denominator)};
}

TimedEvent tempo_at(int64_t tick, uint32_t microseconds_per_quarter) {
    return {tick, make_tempo(0, microseconds_per_quarter)};
}

TimedEvent marker_at(int64_t tick, const std::string& text) { return {tick, make_marker(0, text)}; }

}  // namespace tactline::test

namespace tactline::test {

RunResult make_test_video(const std::filesystem::path& path, const std::string& size, int seconds) {
    const std::string duration = std::to_string(seconds);
    // The video is at 24 fps from testsrc2, with a 440 Hz sine as audio; -shortest ends the file
    // with the shorter stream.
    return run_command({"ffmpeg",    "-v",
                        "error",     "-y",
                        "-f",        "lavfi",
                        "-i",        "testsrc2=size=" + size + ":rate=24:duration=" + duration,
                        "-f",        "lavfi",
                        "-i",        "sine=frequency=440:duration=" + duration,
                        "-c:v",      "libx264",
                        "-preset",   "ultrafast",
                        "-pix_fmt",  "yuv420p",
                        "-c:a",      "aac",
                        "-shortest", path.string()});
}

}  // namespace tactline::test
