// `tactline-cli export`: arguments and exit codes, a range from the project as
// stored (nothing written into it), the progress lines (plain, and redrawn in
// place on a terminal), and what is left after a write that fails half-way
// and after an interruption.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "support/test_support.h"
#include "support/test_video.h"

namespace tactline {
namespace {

namespace fs = std::filesystem;
using test::run_command;

std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// The CLI's command line: the program, then `args`.
std::vector<std::string> cli_command(const std::vector<std::string>& args) {
    std::vector<std::string> command{TACTLINE_CLI_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// Starts the CLI with its output thrown away; `file_size_limit` > 0 caps the
// size of every file it writes (a full disk, as far as it can tell).
pid_t start_cli(const std::vector<std::string>& args, rlim_t file_size_limit = 0) {
    const std::vector<std::string> command = cli_command(args);
    const std::vector<char*> argv = test::exec_argv(command);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (file_size_limit > 0) {
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of killing
            const rlimit limit{file_size_limit, file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

struct TerminalRun {
    int status = -1;     // -1: still running at the deadline (then killed)
    std::string output;  // standard output and error as the terminal got them
};

// Runs the CLI on a pseudo-terminal that passes bytes through unchanged
// (no "\n" to "\r\n"), so the carriage returns seen are the program's own.
TerminalRun run_on_terminal(const std::vector<std::string>& args) {
    termios raw{};
    cfmakeraw(&raw);
    int master = -1;
    const std::vector<std::string> command = cli_command(args);
    const std::vector<char*> argv = test::exec_argv(command);
    const pid_t pid = forkpty(&master, nullptr, &raw, nullptr);
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    TerminalRun run;
    if (pid < 0) return run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // the program closed the terminal: it has ended
        run.output.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The exit status, or -1 when the process has not ended within two minutes.
int wait_for_exit(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ExportCli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        const auto demo =
            run_command({TACTLINE_CLI_PATH, "demo", dir_->path().string(), "--no-video"});
        ASSERT_EQ(demo.status, 0) << demo.err;
        const auto video = test::make_test_video(source(), "320x240", 10);
        ASSERT_EQ(video.status, 0) << video.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path project() { return dir_->path() / "project"; }
    static fs::path source() { return dir_->path() / "source.mp4"; }

    fs::path out_dir(const std::string& name) {
        const fs::path dir = dir_->path() / name;
        fs::create_directories(dir);
        return dir;
    }

    static test::TempDir* dir_;
};
test::TempDir* ExportCli::dir_ = nullptr;

TEST_F(ExportCli, BadArgumentsExitTwoAndUnusableInputExitsOne) {
    const fs::path out = out_dir("args") / "out.mp4";
    const std::string p = project().string(), v = source().string(), o = out.string();
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"export", p, v}, 2, "usage"},
        {{"export", p, v, o, "--quality", "ultra"}, 2, "--quality must be draft, medium or high"},
        {{"export", p, v, o, "--from", "-1"}, 2, "--from must be 0 or more"},
        {{"export", p, v, o, "--from", "soon"}, 2, "--from"},
        {{"export", p, v, o, "--from", "5", "--to", "3"}, 2, "--to must be later than --from"},
        {{"export", p, (dir_->path() / "missing.mp4").string(), o}, 1, "Cannot open video file"},
        {{"export", (dir_->path() / "nowhere").string(), v, o}, 1, "no such project directory"},
        {{"export", p, v, o, "--from", "30"}, 1, "at or after the end of the video"},
        {{"export", p, v, o, "--from", "2", "--to", "11"}, 1, "after the end of the video"},
    };
    for (const auto& c : cases) {
        const auto r = run_command(cli_command(c.args));
        EXPECT_EQ(r.status, c.status) << c.says << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(listing(out.parent_path()).empty()) << c.says;
    }
}

TEST_F(ExportCli, ExportsARangeWithProgressAndLeavesTheProjectAlone) {
    const std::set<std::string> project_before = listing(project());
    const std::string cues_before = test::slurp(project() / "cues.json");
    const fs::path out = out_dir("range") / "cue 1.mp4";
    const auto r = run_command({TACTLINE_CLI_PATH, "export", project().string(), source().string(),
                                out.string(), "--quality", "draft", "--from", "6", "--to", "7.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["out"], fs::absolute(out).string());
    // Not a terminal: plain lines, the last percentage 100, then phase 2.
    EXPECT_NE(r.err.find("Phase 1: Rendering video with overlays...\n"), std::string::npos);
    EXPECT_NE(r.err.find("\n100%\n"), std::string::npos) << r.err;
    EXPECT_LT(r.err.find("\n100%\n"), r.err.find("Phase 2: Mixing audio and finalizing...\n"));
    EXPECT_EQ(r.err.find('\r'), std::string::npos);

    const auto probe =
        run_command({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v",
                     "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", out.string()});
    EXPECT_EQ(probe.out, "36\n");
    EXPECT_EQ(listing(out.parent_path()), std::set<std::string>{"cue 1.mp4"});
    EXPECT_EQ(listing(project()), project_before);
    EXPECT_EQ(test::slurp(project() / "cues.json"), cues_before);
}

TEST_F(ExportCli, OnATerminalTheProgressIsOneLineRedrawnInPlace) {
    const fs::path out = out_dir("terminal") / "out.mp4";
    const TerminalRun r = run_on_terminal({"export", project().string(), source().string(),
                                           out.string(), "--quality", "draft", "--to", "9"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(out));
    const std::string& text = r.output;
    // No plain percentage lines: those are for logs and pipes.
    EXPECT_FALSE(std::regex_search(text, std::regex("(^|\n)[0-9]+%\n"))) << text;

    // From the first bar on, every carriage return starts either a redrawn
    // bar that ends the line unfinished, or a cleared line holding a log
    // line. The last bar is ended by a new line, and the result follows.
    const size_t first_bar = text.find("\r[");
    ASSERT_NE(first_bar, std::string::npos) << text;
    std::vector<std::string> parts;
    for (size_t at = first_bar; at != std::string::npos;) {
        const size_t next = text.find('\r', at + 1);
        parts.push_back(text.substr(at + 1, next == std::string::npos ? next : next - at - 1));
        at = next;
    }
    std::vector<std::string> bars;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].starts_with('[')) {
            EXPECT_TRUE(parts[i].ends_with("\033[K")) << "text after a bar: " << parts[i];
            EXPECT_EQ(parts[i].find('\n'), std::string::npos) << parts[i];
            bars.push_back(parts[i]);
        } else {
            EXPECT_TRUE(parts[i].starts_with("\033[K") && parts[i].ends_with("\n"))
                << "a log line not on a cleared line: " << parts[i];
        }
    }
    const std::string& last = parts.back();
    EXPECT_TRUE(last.starts_with("[~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~]  Phase 2: Mixing audio"))
        << last;
    EXPECT_NE(last.find("\033[K\n{"), std::string::npos) << last;

    // 216 frames: redrawn at every twentieth frame, up to 100 %, then phase 2.
    const auto phase_1_done = std::find(
        bars.begin(), bars.end(),
        "[##############################] 100%  Phase 1: Rendering video with overlays...\033[K");
    ASSERT_NE(phase_1_done, bars.end()) << text;
    EXPECT_GE(std::set<std::string>(bars.begin(), phase_1_done).size(), 10u);
}

TEST_F(ExportCli, AWriteThatFailsHalfWayLeavesNothingBehind) {
    const fs::path dir = out_dir("full_disk");
    const pid_t pid = start_cli({"export", project().string(), source().string(),
                                 (dir / "out.mp4").string(), "--quality", "draft"},
                                200 * 1024);
    EXPECT_EQ(wait_for_exit(pid), 1);
    EXPECT_TRUE(listing(dir).empty());
}

TEST_F(ExportCli, AnInterruptionStopsTheExportAndRemovesItsFiles) {
    const fs::path dir = out_dir("interrupted");
    const pid_t pid =
        start_cli({"export", project().string(), source().string(), (dir / "out.mp4").string()});
    // Interrupted once the picture is being written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    auto writing = [&dir] {
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::error_code ec;
            if (fs::file_size(entry.path(), ec) > 0) return true;
        }
        return false;
    };
    while (!writing() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(writing()) << "the export never started writing";
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_for_exit(pid), 1);
    EXPECT_TRUE(listing(dir).empty());
}

}  // namespace
}  // namespace tactline
