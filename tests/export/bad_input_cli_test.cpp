// tactline-cli against hostile input: absurd numbers in cues.json, files that
// are not regular files, names outside the project, values past the time
// limit, files that may not be written. Each case: the exit status, the line
// that says what, the project's bytes unchanged, and (printed, not asserted)
// the wall time and peak memory, run under a memory guard and a deadline.
// Then two exports to one output and a killed export's leftovers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "support/test_support.h"
#include "support/test_video.h"

namespace tactline {
namespace {

namespace fs = std::filesystem;
using test::run_command;

// Sanitized programs reserve terabytes of address space: no memory ceiling then.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// Every file below a folder with its bytes (links as their target's name).
std::map<std::string, std::string> contents(const fs::path& dir) {
    // Keys are paths relative to dir, and std::map keeps them sorted, so two snapshots compare
    // equal only when the same names hold the same bytes.
    std::map<std::string, std::string> files;
    // recursive_directory_iterator does not follow directory links by default, so a link to a
    // folder is recorded by its target's name and is not walked.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        // The link test must come first: is_regular_file follows links, so a link to a regular
        // file would otherwise be stored as its target's bytes.
        if (entry.is_symlink()) {
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            files[name] = test::slurp(entry.path());
        } else {
            // FIFOs and other special files get a fixed marker and are never opened; opening a
            // FIFO that has no writer would block.
            files[name] = entry.is_directory() ? "<dir>" : "<special>";
        }
    }
    return files;
}

// Names only, one level deep, for checking which files a folder holds after an export.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// Result of one run_measured call; status is the exit code of a normal exit.
struct Measured {
    int status = -1;  // -1: killed at the deadline
    std::string err;  // standard output and error together
    double wall_s = 0.0;
    // ru_maxrss counts kilobytes on Linux, so dividing by 1024 gives megabytes.
    double peak_mb = 0.0;
};

// Runs the CLI with a memory ceiling far above what it needs (so a runaway
// allocation fails instead of taking the machine) and a deadline (so a hang
// is a failure, not a stuck suite); measures wall time and peak memory.
Measured run_measured(const std::vector<std::string>& args) {
    std::vector<std::string> command{TACTLINE_CLI_PATH};
    command.insert(command.end(), args.begin(), args.end());
    const std::vector<char*> argv = test::exec_argv(command);
    // mkstemp replaces the six X characters in place, so err_name then holds the real path used by
    // the later slurp and unlink.
    char err_name[] = "/tmp/tactline-err-XXXXXX";
    const int err_fd = mkstemp(err_name);
    // The clock starts before fork, so wall_s also counts process start-up.
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard input comes from /dev/null, so a command that reads input sees end-of-file
        // instead of waiting.
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        // The document and the diagnostics both: a warning is part of the document.
        dup2(err_fd, 1);
        dup2(err_fd, 2);
        if (!SANITIZED) {
            // 2048ull << 20 is 2 GiB, used as both the soft and the hard limit; without the ull
            // suffix, 2048 << 20 = 2^31 would not fit in an int.
            const rlimit limit{2048ull << 20, 2048ull << 20};
            setrlimit(RLIMIT_AS, &limit);
        }
        // execv returns only on failure; _exit(127) then ends the child without running the exit
        // handlers copied from the test process.
        execv(argv[0], argv.data());
        _exit(127);
    }
    Measured m;
    // The deadline is 60 seconds passed through test::scaled, counted from before the fork.
    const auto deadline = started + test::scaled(std::chrono::seconds(60));
    int status = 0;
    rusage usage{};
    // Polling with WNOHANG every 5 ms lets the loop check the deadline between polls; once the
    // child is reaped, wait4 also fills usage with its resource use.
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The blocking wait4 after SIGKILL reaps the child, so no zombie is left and usage is
            // still filled for the table.
            wait4(pid, &status, 0, &usage);
            // -1 marks the deadline; the test below maps it to Measured::status -1, the same value
            // a death by signal gets.
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    m.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // Only a normal exit gives a code: exit(1) gives 1, while SIGKILL at the deadline or any other
    // signal gives -1.
    m.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The parent closes its copy only after the child is reaped, so the file holds everything the
    // child wrote when slurp reads it.
    close(err_fd);
    m.err = test::slurp(err_name);
    unlink(err_name);
    return m;
}

class BadInputCli : public ::testing::Test {
protected:
    // The source video is made once, in one folder that all tests of the suite share and
    // TearDownTestSuite deletes.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        const auto video = test::make_test_video(source(), "160x120", 3);
        ASSERT_EQ(video.status, 0) << video.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path source() { return dir_->path() / "source.mp4"; }

    // A project of one four-bar cue whose entry carries `entry_json`'s keys.
    fs::path project(const std::string& name, const std::string& entry_json,
                     const std::string& file_name = "a.mid") {
        // Each project gets its own folder under the suite's folder; calling with a name already
        // used writes over that folder's files.
        const fs::path dir = dir_->path() / name;
        fs::create_directories(dir);
        // At 480 ticks per quarter note, a 4/4 bar is 1920 ticks, so 4 * 1920 = 7680 ticks make
        // the four bars; a.mid is written even when file_name names another file.
        test::write_midi(dir / "a.mid", 480, {test::track_at({}, 4 * 1920)});
        // ordered_json keeps insertion order, so cues.json lists the case's keys first, then
        // file_name and start_time_smpte.
        nlohmann::ordered_json entry = nlohmann::ordered_json::parse(entry_json);
        entry["file_name"] = file_name;
        // The default start is added only when the case gave none, so far_start keeps its own
        // value.
        if (!entry.contains("start_time_smpte")) entry["start_time_smpte"] = "00:00:01:00";
        nlohmann::ordered_json file;
        file["frame_rate"] = 24.0;
        file["cues"] = nlohmann::ordered_json::array({entry});
        test::write_text(dir / "cues.json", file.dump(4));
        return dir;
    }

    // Static, so the one folder and video outlive each test's fixture object.
    static test::TempDir* dir_;
};
test::TempDir* BadInputCli::dir_ = nullptr;

TEST_F(BadInputCli, EveryCaseEndsBoundedWithATruthfulStatusAndTheProjectUntouched) {
    const std::string v = source().string();
    const fs::path huge_extra = project("huge_extra", R"({"extra_end_bars": 100000000})");
    const fs::path huge_count_in = project("huge_count_in", R"({"count_in_bars": 1000000000})");
    const fs::path far_start = project("far_start", R"({"start_time_smpte": "9999:00:00:00"})");
    const fs::path odd_rate = project("odd_rate", "{}");
    // Replaces the cues.json that project() wrote with one whose frame rate is 1e9.
    test::write_text(odd_rate / "cues.json",
                     R"({"frame_rate": 1e9, "cues": [{"file_name": "a.mid",
                         "start_time_smpte": "00:00:01:00"}]})");
    const fs::path fifo_cue = project("fifo_cue", "{}", "pipe.mid");
    // The cue names pipe.mid, which is made a named pipe; the a.mid that project() wrote stays
    // beside it.
    ASSERT_EQ(mkfifo((fifo_cue / "pipe.mid").c_str(), 0644), 0);
    // Made without project(): here cues.json itself is the FIFO, and the folder has no MIDI file.
    const fs::path fifo_cues = dir_->path() / "fifo_cues";
    fs::create_directories(fifo_cues);
    ASSERT_EQ(mkfifo((fifo_cues / "cues.json").c_str(), 0644), 0);
    // From the folder outside, ../outside/a.mid leaves the folder and enters it again, naming the
    // project's own a.mid.
    const fs::path outside = project("outside", "{}", "../outside/a.mid");
    const fs::path broken = project("broken", "{}");
    test::write_text(broken / "cues.json", "{\"cues\": [\n  {\"file_name\": \"a.mid\",,}\n]}");
    const fs::path empty = project("empty", "{}");
    test::write_text(empty / "cues.json", R"({"frame_rate": 24.0, "cues": []})");
    const fs::path locked = project("locked", "{}");
    // Read-only a.mid, for the markers case that must refuse to replace it.
    chmod((locked / "a.mid").c_str(), 0444);
    const fs::path out = dir_->path() / "out";
    fs::create_directories(out);
    // Every export case writes to this one path, which is removed after each case.
    const std::string o = (out / "x.mp4").string();

    // Each case holds a label, the arguments, the folder whose bytes must not change, the expected
    // exit status and text the output must contain; an empty says matches any output, since
    // find("") returns 0.
    const struct {
        const char* name;
        std::vector<std::string> args;
        fs::path project;
        int status;
        const char* says;
    } cases[] = {
        {"cues, extra_end_bars 1e8",
         {"cues", huge_extra},
         huge_extra,
         0,
         "extra_end_bars 100000000 is outside 0 to 999; 999 is used"},
        {"navigator, extra_end_bars 1e8", {"navigator", huge_extra}, huge_extra, 0, ""},
        {"summary, extra_end_bars 1e8", {"summary", huge_extra, "a.mid"}, huge_extra, 0, ""},
        {"beatmap, extra_end_bars 1e8", {"beatmap", huge_extra}, huge_extra, 0, ""},
        {"cues, count_in_bars 1e9",
         {"cues", huge_count_in},
         huge_count_in,
         0,
         "count_in_bars 1000000000 is outside 0 to 16; 16 is used"},
        {"click-track, count_in_bars 1e9",
         {"click-track", huge_count_in, "--duration", "3", "--out", (out / "c.wav").string()},
         huge_count_in,
         0,
         ""},
        {"export, count_in_bars 1e9",
         {"export", huge_count_in, v, o, "--quality", "draft"},
         huge_count_in,
         0,
         ""},
        {"cues, start 9999 hours",
         {"cues", far_start},
         far_start,
         0,
         "is further than 100 hours from 0"},
        {"beatmap, frame_rate 1e9", {"beatmap", odd_rate}, odd_rate, 0, ""},
        {"cues, a cue that is a FIFO", {"cues", fifo_cue}, fifo_cue, 0, "is not a regular file"},
        {"cues, cues.json a FIFO", {"cues", fifo_cues}, fifo_cues, 1, "is not a regular file"},
        {"cues, a file outside the project",
         {"cues", outside},
         outside,
         0,
         "is not a file of the project folder"},
        {"beatmap, a file outside the project", {"beatmap", outside}, outside, 0, ""},
        {"export, cues.json that does not parse",
         {"export", broken, v, o},
         broken,
         1,
         "cues.json: line 2, column "},
        {"cues, cues.json that does not parse",
         {"cues", broken},
         broken,
         1,
         "cues.json: line 2, column "},
        {"export, no placeable cue",
         {"export", empty, v, o},
         empty,
         1,
         "can be placed on the video"},
        {"overlay-calls, frame 99999999999",
         {"overlay-calls", huge_extra, "--frame", "99999999999"},
         huge_extra,
         1,
         "is further than 100 hours from 0"},
        {"overlay-calls, frame past the video",
         {"overlay-calls", huge_extra, "--frame", "500", "--video-duration", "3"},
         huge_extra,
         1,
         "is beyond the video"},
        {"smpte to-text 1e300",
         {"smpte", "to-text", "1e300", "24"},
         huge_extra,
         1,
         "'1e300' is further than 100 hours from 0"},
        {"smpte to-seconds 999 hours",
         {"smpte", "to-seconds", "999:00:00:00", "24"},
         huge_extra,
         1,
         "further than 100 hours"},
        {"markers, a read-only MIDI file",
         {"markers", (locked / "a.mid").string(), "add", "2", "1", "Verse"},
         locked,
         1,
         "is read-only: it was not replaced"},
        {"export, a video that is a FIFO",
         {"export", huge_extra, (fifo_cue / "pipe.mid"), o},
         huge_extra,
         1,
         "is not a regular file"},
    };
    // Timings and memory go into a printed table only; no case fails on them.
    std::string table = "\ncase | exit | wall s | peak MB\n";
    for (const auto& c : cases) {
        // Snapshot taken before the run and compared after it, so any write, new file or removal
        // inside the project fails the case.
        const auto before = contents(c.project);
        const Measured m = run_measured(c.args);
        table += std::string(c.name) + " | " + std::to_string(m.status) + " | " +
                 std::to_string(m.wall_s) + " | " + std::to_string(m.peak_mb) + "\n";
        EXPECT_EQ(m.status, c.status) << c.name << "\n" << m.err;
        EXPECT_NE(m.err.find(c.says), std::string::npos) << c.name << "\n" << m.err;
        // No case may end in the CLI's "unexpected error" text, whatever its status.
        EXPECT_EQ(m.err.find("unexpected error"), std::string::npos) << c.name << "\n" << m.err;
        EXPECT_TRUE(contents(c.project) == before) << c.name << ": the project was changed";
        // Output and message checks apply only to cases expected to fail; successful exports may
        // leave o, which the next line removes.
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(o)) << c.name << ": an output was written";
            // The one line that says what: the command's own, last on standard error.
            EXPECT_NE(m.err.find("tactline-cli "), std::string::npos) << m.err;
        }
        // fs::remove returns false without throwing when o does not exist.
        fs::remove(o);
    }
    std::printf("%s", table.c_str());
    // Only the out folder is scanned; a name starting with ".tactline-" left there counts as a
    // leftover temporary.
    for (const fs::path& leftovers : {out}) {
        for (const std::string& name : listing(leftovers)) {
            EXPECT_FALSE(name.starts_with(".tactline-")) << "a temporary was left: " << name;
        }
    }
}

TEST_F(BadInputCli, TheDemoKeepsAnExistingProjectUnlessForced) {
    const fs::path root = dir_->path() / "demo";
    const auto first = run_command({TACTLINE_CLI_PATH, "demo", root.string(), "--no-video"});
    ASSERT_EQ(first.status, 0) << first.err;
    // Overwriting cues.json makes the project recognisable: a refusal keeps these bytes, a forced
    // run removes "mine".
    test::write_text(root / "project" / "cues.json", "{\"mine\": true}");
    const auto before = contents(root);
    const auto refused = run_command({TACTLINE_CLI_PATH, "demo", root.string(), "--no-video"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("already holds a project"), std::string::npos) << refused.err;
    EXPECT_TRUE(contents(root) == before);
    const auto forced =
        run_command({TACTLINE_CLI_PATH, "demo", root.string(), "--no-video", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(test::slurp(root / "project" / "cues.json").find("mine"), std::string::npos);
}

// A project whose cue the export can place, for the tests of its output file.
class ExportOutput : public BadInputCli {
protected:
    // Returns right after fork, so two exports can run at once; the caller must reap the child
    // with exit_status. Output and errors are discarded.
    pid_t start_export(const fs::path& project_dir, const fs::path& output) {
        const std::vector<std::string> command{
            TACTLINE_CLI_PATH, "export", project_dir.string(), source().string(), output.string(),
            "--quality",       "draft"};
        const std::vector<char*> argv = test::exec_argv(command);
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
    // waitpid blocks until the child ends; a child ended by a signal gives -1.
    static int exit_status(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // ffmpeg decodes every frame into the null muxer and, at -v error, prints only errors, so an
    // empty string means a clean decode; a failed run is prefixed so it never equals "".
    static std::string decode_errors(const fs::path& video) {
        const auto r =
            run_command({"ffmpeg", "-v", "error", "-i", video.string(), "-f", "null", "-"});
        return r.status == 0 ? r.out + r.err : "ffmpeg failed: " + r.err;
    }
};

TEST_F(ExportOutput, TwoExportsToOneOutputBothSucceedAndLeaveOneWholeFile) {
    const fs::path p = project("two_exports", "{}");
    const fs::path folder = dir_->path() / "two";
    fs::create_directories(folder);
    // The user's own file that happens to have the old temporary's name.
    test::write_text(folder / "take.temp.mp4", "mine");
    const pid_t first = start_export(p, folder / "take.mp4");
    // The second export starts a second after the first; they overlap only if the first is still
    // running by then.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const pid_t second = start_export(p, folder / "take.mp4");
    EXPECT_EQ(exit_status(first), 0);
    EXPECT_EQ(exit_status(second), 0);
    EXPECT_EQ(decode_errors(folder / "take.mp4"), "");
    // Exactly these two names: the output and the user's file, with no temporary left.
    EXPECT_EQ(listing(folder), (std::set<std::string>{"take.mp4", "take.temp.mp4"}));
    EXPECT_EQ(test::slurp(folder / "take.temp.mp4"), "mine");
}

TEST_F(ExportOutput, AKilledExportsTemporariesGoWithTheNextExportIntoTheFolder) {
    const fs::path p = project("killed_export", "{}");
    const fs::path folder = dir_->path() / "killed";
    fs::create_directories(folder);
    const pid_t killed = start_export(p, folder / "a.mp4");
    // Killed once its picture is being written.
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (const auto& entry : fs::directory_iterator(folder)) {
                std::error_code ec;
                if (fs::file_size(entry.path(), ec) > 0) return true;
            }
            return false;
        },
        test::scaled(std::chrono::seconds(60))));
    // SIGKILL gives the export no chance to remove its own files; exit_status then reaps it.
    kill(killed, SIGKILL);
    exit_status(killed);
    // Files must remain after the kill, so the next check shows that the next export removed them.
    ASSERT_FALSE(listing(folder).empty());
    const pid_t next = start_export(p, folder / "b.mp4");
    EXPECT_EQ(exit_status(next), 0);
    // Only b.mp4 remains: the killed export's files went when the next export wrote into the same
    // folder.
    EXPECT_EQ(listing(folder), std::set<std::string>{"b.mp4"});
}

TEST_F(ExportOutput, ALinkAsOutputStaysAndTheFileItNamesIsReplaced) {
    const fs::path p = project("linked_output", "{}");
    const fs::path folder = dir_->path() / "linked";
    fs::create_directories(folder / "real");
    test::write_text(folder / "real" / "take.mp4", "old");
    // A relative link target resolves against the link's own folder, so folder/take.mp4 points to
    // folder/real/take.mp4.
    fs::create_symlink("real/take.mp4", folder / "take.mp4");
    EXPECT_EQ(exit_status(start_export(p, folder / "take.mp4")), 0);
    // The output path is still a link after the export; the decoded file behind it must be the new
    // video.
    EXPECT_TRUE(fs::is_symlink(folder / "take.mp4"));
    EXPECT_EQ(decode_errors(folder / "real" / "take.mp4"), "");
    // Only take.mp4 in real: no temporary left beside the replaced file.
    EXPECT_EQ(listing(folder / "real"), std::set<std::string>{"take.mp4"});

    // A read-only output is not replaced.
    test::write_text(folder / "locked.mp4", "kept");
    chmod((folder / "locked.mp4").c_str(), 0444);
    // Without --quality, unlike start_export.
    const auto r = run_command({TACTLINE_CLI_PATH, "export", p.string(), source().string(),
                                (folder / "locked.mp4").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is read-only: it was not replaced"), std::string::npos) << r.err;
    // The read-only file keeps its bytes after the refused export.
    EXPECT_EQ(test::slurp(folder / "locked.mp4"), "kept");
}

}  // namespace
}  // namespace tactline
