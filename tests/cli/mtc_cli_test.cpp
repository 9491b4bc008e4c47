// `tactline-cli mtc-decode` and `mtc-send` from the outside: the document a
// user reads to check what a workstation sends, and argument errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace tactline {
namespace {

using json = nlohmann::ordered_json;

// input is fed to the command's standard input, for runs of mtc-decode that read "-".
test::RunResult cli(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), TACTLINE_CLI_PATH);
    return test::run_command(args, input);
}

// A quarter-frame sequence for 01:02:03:04 at 25 fps, a Song Position Pointer
// of 16, Stop, a full-frame locate and a note (which time code ignores).
const std::string STREAM = std::string(
    "\xF1\x04\xF1\x10\xF1\x23\xF1\x30\xF1\x42\xF1\x50\xF1\x61\xF1\x72"
    "\xF2\x10\x00"
    "\xFC"
    "\xF0\x7F\x7F\x01\x01\x21\x02\x03\x04\xF7"
    "\x90\x40\x7F",
    33);

TEST(MtcCli, DecodeDescribesEveryMessageAndWhatTheClockMadeOfIt) {
    test::TempDir dir;
    test::write_text(dir / "mtc.bin", STREAM);
    // The file and standard input must give the same document.
    for (const auto& r :
         {cli({"mtc-decode", (dir / "mtc.bin").string()}), cli({"mtc-decode", "-"}, STREAM)}) {
        ASSERT_EQ(r.status, 0) << r.err;
        const json doc = json::parse(r.out);
        ASSERT_EQ(doc.size(), 12u) << r.out;
        // The first seven quarter frames only gather the time, so there is no clock yet and it is
        // not running. Each message is two bytes, hence offset 2 × i.
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(doc[i], json({{"offset", 2 * i},
                                    {"kind", "quarter_frame"},
                                    {"clock_s", nullptr},
                                    {"running", false}}));
        }
        // The eighth quarter frame completes the time and the clock runs. 01:02:03:04 at 25 fps is
        // 3723.16 s, and 3723.23 adds 0.07 s: seven quarter frames of 0.01 s each since the first.
        EXPECT_EQ(doc[7]["offset"], 14);
        EXPECT_NEAR(doc[7]["clock_s"].get<double>(), 3723.23, 1e-9);
        EXPECT_EQ(doc[7]["running"], true);
        EXPECT_NEAR(doc[7]["seek_s"].get<double>(), 3723.23, 1e-9);  // the first lock
        // The Song Position Pointer, three bytes at offset 16, seeks to 2.0 s and keeps running.
        // Stop at 19 then holds the clock at 2.0 s.
        EXPECT_EQ(doc[8], json({{"offset", 16},
                                {"kind", "spp"},
                                {"clock_s", 2.0},
                                {"running", true},
                                {"seek_s", 2.0}}));
        EXPECT_EQ(doc[9],
                  json({{"offset", 19}, {"kind", "stop"}, {"clock_s", 2.0}, {"running", false}}));
        // The full-frame locate at offset 20 seeks to exactly 01:02:03:04, 3723.16 s, without
        // starting the clock. The note at 30 is listed as other.
        EXPECT_EQ(doc[10]["kind"], "full_frame");
        EXPECT_EQ(doc[10]["offset"], 20);
        EXPECT_NEAR(doc[10]["seek_s"].get<double>(), 3723.16, 1e-9);
        EXPECT_EQ(doc[10]["running"], false);
        EXPECT_EQ(doc[11]["kind"], "other");
        EXPECT_EQ(doc[11]["offset"], 30);
    }
}

TEST(MtcCli, DecodeWarnsOnceWhenTheSendersRateIsNotTheProjects) {
    // The first 16 bytes are the eight quarter frames, sent twice, so the sender's rate is seen
    // twice. The warning on stderr must still appear only once.
    const auto r =
        cli({"mtc-decode", "-", "--fps", "24"}, STREAM.substr(0, 16) + STREAM.substr(0, 16));
    ASSERT_EQ(r.status, 0) << r.err;
    size_t count = 0;
    // Counts each occurrence by restarting the search one past the last match.
    for (size_t at = r.err.find("runs at 25 fps"); at != std::string::npos;
         at = r.err.find("runs at 25 fps", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u) << r.err;
}

TEST(MtcCli, BadArgumentsAreUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Only a nonzero status and the message are required. At 29.97 drop-frame, frames 00 and 01
    // are skipped at each minute not divisible by ten, so 00:01:00:00 is refused. 23.976 counts
    // frames to 23 as at 24 fps, so frame 24 is refused.
    const Case cases[] = {
        {{"mtc-decode", "/no/such/file"}, "cannot read"},
        {{"mtc-send", "--port", "x", "--from", "00:00:00:00", "--rate", "23.98", "--seconds", "1"},
         "--rate must be 24, 23.976, 25, 29.97, 29.97df or 30"},
        {{"mtc-send", "--port", "x", "--from", "00:01:00:00", "--rate", "29.97df", "--seconds",
          "1"},
         "--from must be HH:MM:SS:FF at 29.97 fps drop-frame"},
        {{"mtc-send", "--port", "x", "--from", "00:00:00:24", "--rate", "23.976", "--seconds", "1"},
         "--from must be HH:MM:SS:FF at 24 fps"},
        {{"mtc-send", "--port", "x", "--from", "00:00:00:00", "--rate", "25", "--seconds", "-1"},
         "--seconds must be 0 or more"},
        {{"mtc-send", "--port", "x", "--from", "00:00:00:00", "--rate", "25", "--seconds", "1",
          "--then", "rewind:3"},
         "unknown step 'rewind:3'"},
        {{"mtc-send", "--port", "x", "--rate", "25"}, "usage: mtc-send"},
    };
    for (const Case& c : cases) {
        const auto r = cli(c.args);
        EXPECT_NE(r.status, 0) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace tactline
