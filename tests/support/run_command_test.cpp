// run_command: a command's input and output pass whole whatever their size,
// and one that does not finish in time is ended with what it started and
// reported, never a hung suite.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tactline::test {
namespace {

TEST(RunCommand, PassesInputAndOutputWholeAndTheExitStatus) {
    const std::string megabyte(1 << 20, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string input;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {"both outputs and the status",
         {"sh", "-c", "cat; echo oops >&2; exit 3"},
         "hello",
         3,
         "hello",
         "oops\n"},
        // More than a pipe holds each way: written and read at once, or both
        // sides would wait on each other.
        {"a megabyte through cat", {"cat"}, megabyte, 0, megabyte, ""},
        // The input is never read: the broken pipe is not the test's end.
        {"input the command never reads", {"true"}, megabyte, 0, "", ""},
        {"a program that does not exist", {"tactline-no-such-program"}, "", 127, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run_command(c.argv, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_FALSE(r.timed_out);
        EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes of output";
        EXPECT_EQ(r.err, c.err);
    }
}

// Gone, or a zombie its new parent has not reaped yet: either way it has
// ended and closed what it held.
bool ended(pid_t pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto paren = line.rfind(')');
    return paren == std::string::npos || line.substr(paren + 2, 1) == "Z";
}

TEST(RunCommand, OneNotFinishedInTimeIsEndedWithWhatItStartedAndReported) {
    struct Case {
        const char* name;
        std::string script;  // writes the PID that must end to the file $0
        const char* ended_with;
    };
    const Case cases[] = {
        {"a command that runs on", "echo $$ > \"$0\"; exec sleep 60", "with SIGTERM"},
        {"a command that ignores SIGTERM",
         "trap '' TERM; echo $$ > \"$0\"; while :; do sleep 1; done",
         "with SIGKILL (it outlived SIGTERM by 3 s)"},
        {"a command that closed its output and runs on", "echo $$ > \"$0\"; exec sleep 60 >&- 2>&-",
         "with SIGTERM"},
        {"a process left behind holding the output", "sleep 60 & echo $! > \"$0\"", "with SIGTERM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto pid_file = dir / "pid";
        // Long enough for the shell to write its PID and set its trap first.
        const auto limit = scaled(std::chrono::seconds(1));
        const RunResult r = run_command({"sh", "-c", c.script, pid_file.string()}, "", limit);
        EXPECT_TRUE(r.timed_out);
        EXPECT_EQ(r.status, -1);
        EXPECT_NE(r.err.find("run_command: not finished within " + std::to_string(limit.count()) +
                             " ms, so ended " + c.ended_with + ": sh -c"),
                  std::string::npos)
            << r.err;
        const std::string pid = slurp(pid_file);
        ASSERT_FALSE(pid.empty()) << "the script did not write its PID";
        // Its output closes a moment before it is seen to have ended.
        EXPECT_TRUE(
            wait_until([&] { return ended(std::stoi(pid)); }, scaled(std::chrono::seconds(5))))
            << "process " << pid << " still runs";
    }
}

}  // namespace
}  // namespace tactline::test
