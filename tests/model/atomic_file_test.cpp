/*
 * Tests write_file_atomic, UniqueTemporary and read_file on real folders. A write goes first to a
 * temporary named ".tactline-<pid>-…" in the target's own folder, and commit renames it over the
 * target, so the target holds either its old bytes or the new ones. After each test, names_in
 * lists the folder to prove that no temporary is left behind. The tests cover a kept file mode,
 * symbolic links written through, refused targets, uncommitted temporaries, leftovers of dead
 * processes, and a reader that refuses anything but a regular file.
 */
#include "model/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tactline {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::TempDir;
using test::write_text;

// The names are sorted so that comparisons do not depend on the order the directory iterator
// happens to return.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A process id that is certainly not alive: a child that has been reaped.
pid_t dead_pid() {
    // The child exits at once and the parent reaps it with waitpid; without the reap, the child
    // would linger as a zombie and its id would still exist.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// The target is given mode 0640 first so the test can show that the replacement keeps the old
// file's permissions rather than taking the default ones.
TEST(UniqueTemporary, ReplacesTheTargetAndLeavesOnlyIt) {
    TempDir dir;
    write_text(dir / "cues.json", "old");
    ::chmod((dir / "cues.json").c_str(), 0640);
    std::string error;
    ASSERT_TRUE(write_file_atomic(dir / "cues.json", "new", &error)) << error;
    EXPECT_EQ(slurp(dir / "cues.json"), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cues.json"});
    struct stat st {};
    ASSERT_EQ(::stat((dir / "cues.json").c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits of st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file's mode is kept";
}

// Two temporaries for the same target made by one process must differ, so the name carries more
// than the pid. Neither may end in the target's extension.
TEST(UniqueTemporary, TwoWritersOfOneTargetNeverShareATemporary) {
    TempDir dir;
    auto first = UniqueTemporary::create(dir / "out.mp4");
    auto second = UniqueTemporary::create(dir / "out.mp4");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path(), second->path());
    EXPECT_EQ(first->path().parent_path(), dir.path());
    const std::string name = first->path().filename().string();
    EXPECT_TRUE(name.starts_with(".tactline-" + std::to_string(::getpid()) + "-")) << name;
    EXPECT_FALSE(name.ends_with(".mp4")) << name;
    ASSERT_TRUE(first->write("first") && second->write("second"));
    ASSERT_TRUE(first->commit());
    ASSERT_TRUE(second->commit());
    // Both commits succeed and each is a rename onto out.mp4, so the target holds whichever was
    // renamed last.
    EXPECT_EQ(slurp(dir / "out.mp4"), "second") << "the later rename wins";
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.mp4"});
}

// The temporary goes out of scope at the closing brace without a commit; its removal there is what
// leaves only a.mid, still holding "old".
TEST(UniqueTemporary, AnUncommittedTemporaryIsRemovedAndTheTargetUntouched) {
    TempDir dir;
    write_text(dir / "a.mid", "old");
    {
        auto temporary = UniqueTemporary::create(dir / "a.mid");
        ASSERT_TRUE(temporary && temporary->write("half"));
        EXPECT_TRUE(fs::exists(temporary->path()));
    }
    EXPECT_EQ(slurp(dir / "a.mid"), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.mid"});
}

// link2.mp4 points to link.mp4, which points to real/take.mp4, so two writes land in take.mp4 and
// the later one ("link2.mp4") stays. dangling.mp4 creates real/new.mp4.
TEST(UniqueTemporary, ASymbolicLinkStaysAndTheFileItNamesIsReplaced) {
    TempDir dir;
    fs::create_directory(dir / "real");
    write_text(dir / "real" / "take.mp4", "old");
    fs::create_symlink("real/take.mp4", dir / "link.mp4");
    fs::create_symlink("link.mp4", dir / "link2.mp4");
    // A link that names no file yet: the file is made where it points.
    fs::create_symlink("real/new.mp4", dir / "dangling.mp4");
    for (const char* link : {"link.mp4", "link2.mp4", "dangling.mp4"}) {
        std::string error;
        ASSERT_TRUE(write_file_atomic(dir / link, link, &error)) << link << ": " << error;
        EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
        EXPECT_EQ(slurp(dir / link), link);
    }
    EXPECT_EQ(slurp(dir / "real" / "take.mp4"), "link2.mp4");
    EXPECT_EQ(slurp(dir / "real" / "new.mp4"), "dangling.mp4");
}

// Each refusal must name both the file and the reason, and must create nothing, so the folder ends
// with only the three targets.
TEST(UniqueTemporary, RefusesTargetsThatMustNotBeReplaced) {
    TempDir dir;
    write_text(dir / "locked.mid", "old");
    ::chmod((dir / "locked.mid").c_str(), 0444);
    ASSERT_EQ(::mkfifo((dir / "pipe.mid").c_str(), 0644), 0);
    fs::create_directory(dir / "folder.mid");
    const struct {
        const char* name;
        const char* says;
    } cases[] = {
        {"locked.mid", "is read-only"},
        {"pipe.mid", "is not a regular file"},
        {"folder.mid", "is not a regular file"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(write_file_atomic(dir / c.name, "new", &error)) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.name), std::string::npos) << error;
    }
    EXPECT_EQ(slurp(dir / "locked.mid"), "old");
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"folder.mid", "locked.mid", "pipe.mid"}));
}

// The target turns read-only after the temporary exists, so commit itself must check the target
// again and then remove the temporary.
TEST(UniqueTemporary, AFileMadeReadOnlyWhileWrittenIsNotReplaced) {
    TempDir dir;
    write_text(dir / "cues.json", "old");
    auto temporary = UniqueTemporary::create(dir / "cues.json");
    ASSERT_TRUE(temporary && temporary->write("new"));
    ::chmod((dir / "cues.json").c_str(), 0444);
    std::string error;
    EXPECT_FALSE(temporary->commit(&error));
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    EXPECT_EQ(slurp(dir / "cues.json"), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cues.json"});
}

TEST(UniqueTemporary, TemporariesOfDeadProcessesGoAtTheNextWriteInTheFolder) {
    TempDir dir;
    const std::string dead = ".tactline-" + std::to_string(dead_pid()) + "-1f-out.mp4.tmp";
    // Ours while we live, the user's own files, and names that only look like ours.
    const std::string alive = ".tactline-" + std::to_string(::getppid()) + "-2e-out.mp4.tmp";
    const std::vector<std::string> kept = {
        alive, "out.temp.mp4", ".tactline-notapid-out.mp4.tmp",
        ".tactline-" + std::to_string(dead_pid()) + "-3d-out.mp4",  // not ending in .tmp
    };
    write_text(dir / dead, "partial");
    for (const std::string& name : kept) write_text(dir / name, "keep");
    std::string error;
    ASSERT_TRUE(write_file_atomic(dir / "cues.json", "{}", &error)) << error;
    std::vector<std::string> expected = kept;
    expected.push_back("cues.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
}

// With the descriptor closed, another writer fills the temporary through its path, and commit
// still renames it. A second commit must fail.
TEST(UniqueTemporary, AWriterThatOpensTheTemporaryByNameCanCommitIt) {
    TempDir dir;
    auto temporary = UniqueTemporary::create(dir / "take.mp4");
    ASSERT_TRUE(temporary);
    temporary->close_descriptor();
    write_text(temporary->path(), "written by name");
    std::string error;
    ASSERT_TRUE(temporary->commit(&error)) << error;
    EXPECT_EQ(slurp(dir / "take.mp4"), "written by name");
    EXPECT_FALSE(temporary->commit()) << "a temporary is committed once";
}

}  // namespace
}  // namespace tactline

namespace tactline {
namespace {

// Only regular files are read, and a FIFO is refused at once rather than
// waited on for a writer that never comes.
TEST(ReadFile, ReadsRegularFilesOnlyAndNeverWaits) {
    // A FIFO and a directory are both refused with the same message, and a missing file reports
    // the system's text for that error.
    test::TempDir dir;
    test::write_text(dir / "a.mid", "MThd");
    ASSERT_EQ(::mkfifo((dir / "pipe.mid").c_str(), 0644), 0);
    std::filesystem::create_directory(dir / "folder.mid");
    std::string bytes;
    std::string error;
    ASSERT_TRUE(read_file(dir / "a.mid", bytes, &error)) << error;
    EXPECT_EQ(bytes, "MThd");
    for (const char* name : {"pipe.mid", "folder.mid"}) {
        EXPECT_FALSE(read_file(dir / name, bytes, &error)) << name;
        EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
    }
    EXPECT_FALSE(read_file(dir / "missing.mid", bytes, &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace
}  // namespace tactline
