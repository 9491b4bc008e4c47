// `cmake --install` into a temporary prefix: the layout, the version of both
// programs, and the installed CLI doing real work with the installed data.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/version.h"
#include "support/test_support.h"

namespace tactline {
namespace {
namespace fs = std::filesystem;
using test::run_command;
using test::RunResult;
using test::TempDir;

std::string describe(const RunResult& r) {
    return "status " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = std::make_unique<TempDir>();
        install_result_ = std::make_unique<RunResult>(
            run_command({TACTLINE_CMAKE_COMMAND, "--install", TACTLINE_BUILD_DIR, "--prefix",
                         prefix_->path().string()}));
    }
    static void TearDownTestSuite() {
        prefix_.reset();
        install_result_.reset();
    }
    void SetUp() override { ASSERT_EQ(install_result_->status, 0) << describe(*install_result_); }

    static fs::path prefix() { return prefix_->path(); }
    static fs::path program(const std::string& name) { return prefix() / "bin" / name; }

private:
    static inline std::unique_ptr<TempDir> prefix_;
    static inline std::unique_ptr<RunResult> install_result_;
};

TEST_F(Installed, LaysOutProgramsDataDesktopEntryIconAndManualPages) {
    for (const char* file :
         {"bin/tactline", "bin/tactline-cli", "share/tactline/watermark.png",
          "share/applications/tactline.desktop", "share/icons/hicolor/scalable/apps/tactline.svg",
          "share/man/man1/tactline.1.gz", "share/man/man1/tactline-cli.1.gz",
          "share/doc/tactline/copyright", "share/doc/tactline/changelog.gz"}) {
        EXPECT_TRUE(fs::exists(prefix() / file)) << file;
    }
    // The font is the font package's own file, found where it lies at run time.
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefix() / "share/tactline/arial.ttf")));
    // Test programs and benchmarks stay in the build tree.
    std::set<std::string> programs;
    for (const auto& entry : fs::directory_iterator(prefix() / "bin"))
        programs.insert(entry.path().filename().string());
    EXPECT_EQ(programs, (std::set<std::string>{"tactline", "tactline-cli"}));
}

TEST_F(Installed, BothProgramsPrintTheOneVersionAndTheirHelp) {
    for (const char* name : {"tactline", "tactline-cli"}) {
        const RunResult v = run_command({program(name).string(), "--version"});
        EXPECT_EQ(v.status, 0) << describe(v);
        EXPECT_EQ(v.out, std::string(name) + " " + version() + "\n");
        const RunResult h = run_command({program(name).string(), "--help"});
        EXPECT_EQ(h.status, 0) << describe(h);
        EXPECT_NE(h.out.find(std::string("usage: ") + name), std::string::npos) << h.out;
    }
}

// The manual page is made from the table --help prints: every command of the
// one is in the other, with its arguments.
TEST_F(Installed, TheManualPageListsEveryCommandWithItsArguments) {
    const RunResult help = run_command({program("tactline-cli").string(), "--help"});
    ASSERT_EQ(help.status, 0) << describe(help);
    // Plain ASCII on wide lines: no typographic minus signs, nothing wrapped.
    const RunResult page =
        run_command({"env", "LC_ALL=C", "MANWIDTH=1000", "man", "-l", "-P", "cat",
                     (prefix() / "share/man/man1/tactline-cli.1.gz").string()});
    ASSERT_EQ(page.status, 0) << describe(page);
    // man fills and hyphenates; compare the words of each synopsis.
    std::string flat;
    for (const char c : page.out) {
        if (c == '\b') {
            if (!flat.empty()) flat.pop_back();
        } else {
            flat += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
        }
    }
    size_t commands = 0;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("  ") || line.starts_with("   ")) continue;
        ++commands;
        std::istringstream words(line);
        size_t at = 0;
        for (std::string word; words >> word;) {
            const size_t found = flat.find(word, at);
            EXPECT_NE(found, std::string::npos) << "'" << word << "' of: " << line;
            if (found != std::string::npos) at = found + word.size();
        }
    }
    EXPECT_GT(commands, 0u) << "no command found in --help:\n" << help.out;
    EXPECT_EQ(page.err, "") << "man warns about the page";
}

TEST_F(Installed, DesktopEntryPassesTheValidator) {
    const RunResult r = run_command(
        {"desktop-file-validate", (prefix() / "share/applications/tactline.desktop").string()});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out + r.err, "");
}

// The installed CLI finds its font and watermark in share/tactline: its frame
// is the build tree's frame, byte for byte.
TEST_F(Installed, CliMakesTheDemoAndRendersTheFrameTheBuildTreeRenders) {
    TempDir work;
    const std::string cli = program("tactline-cli").string();
    // Making the demo video can take minutes on a loaded machine.
    const RunResult demo = run_command({cli, "demo", (work / "d").string()}, "",
                                       test::scaled(std::chrono::minutes(10)));
    ASSERT_EQ(demo.status, 0) << describe(demo);
    const std::string project = (work / "d" / "project").string();
    const std::string video = (work / "d" / "demo.mp4").string();
    for (const auto& [program_path, out] :
         {std::pair{cli, work / "installed.png"},
          std::pair{std::string(TACTLINE_CLI_PATH), work / "build.png"}}) {
        const RunResult r = run_command(
            {program_path, "render-frame", project, video, "--time", "5", "--out", out.string()});
        ASSERT_EQ(r.status, 0) << program_path << "\n" << describe(r);
    }
    const std::string installed = test::slurp(work / "installed.png");
    EXPECT_GT(installed.size(), 1000u);
    EXPECT_TRUE(installed == test::slurp(work / "build.png"))
        << "the installed program drew another frame than the build tree's";
}

}  // namespace
}  // namespace tactline
