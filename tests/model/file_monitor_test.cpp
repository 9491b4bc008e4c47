// The project directory watcher: the change handler's rules with given
// times, then the real watcher on a temporary directory.
#include "model/file_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/json_io.h"
#include "support/test_support.h"

namespace tactline {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = _ChangeHandler::Clock;

// Collects events from the watcher's thread.
class Recorder {
public:
    // The lambda captures this, so the Recorder must outlive whatever calls the sink. It locks
    // because events arrive from the watcher's thread.
    ProjectEventSink sink() {
        return [this](ProjectEvent e) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(std::move(e));
        };
    }
    std::vector<ProjectEvent> events() const {
        // Returns a copy taken under the lock, so callers can iterate without holding it.
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Waits (10 s at most) until an event of `kind` for `path` has arrived.
    ::testing::AssertionResult wait_for(const std::string& kind, const fs::path& path) const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Polls the copy every 10 ms until the deadline.
        while (std::chrono::steady_clock::now() < deadline) {
            for (const ProjectEvent& e : events()) {
                if (e.kind == kind && e.path == path) return ::testing::AssertionSuccess();
            }
            std::this_thread::sleep_for(10ms);
        }
        return ::testing::AssertionFailure()
               << "no '" << kind << "' event for " << path << " within 10 s";
    }
    int count(const fs::path& path) const {
        int n = 0;
        // Each match adds a bool, which counts as 0 or 1.
        for (const ProjectEvent& e : events()) n += e.path == path;
        return n;
    }

private:
    // mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    std::vector<ProjectEvent> events_;
};

// ---------------------------------------------------------------- handler rules

enum class Change { created, opened, modified, deleted, moved_from, moved_to, directory_created };

struct Step {
    Change change;
    const char* name;
    // Milliseconds after t0. Steps with equal times form one batch.
    int at_ms;
};

struct HandlerCase {
    const char* name;
    // Names the handler knows before the steps run. A file moved over one of them counts as a
    // modification, not a creation.
    std::vector<std::string> existing;
    std::vector<Step> steps;
    // The events expected, in order.
    std::vector<std::pair<std::string, std::string>> expected;  // kind, file name
};

class HandlerTest : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(HandlerTest, ReportsRelevantChangesOnce) {
    const HandlerCase& c = GetParam();
    const fs::path dir = "/project";
    Recorder recorder;
    // Drives the handler directly with explicit times, without a real watcher or real files.
    _ChangeHandler handler(recorder.sink());
    handler.set_existing_names({c.existing.begin(), c.existing.end()});
    const Clock::time_point t0{};
    for (const Step& s : c.steps) {
        const fs::path path = dir / s.name;
        const auto now = t0 + std::chrono::milliseconds(s.at_ms);
        switch (s.change) {
            case Change::created:
                handler.on_created(path, false, now);
                break;
            case Change::opened:
                // Opening and moving away carry no time.
                handler.on_opened(path);
                break;
            case Change::moved_from:
                handler.on_moved_from(path);
                break;
            case Change::modified:
                handler.on_modified(path, false, now);
                break;
            case Change::deleted:
                handler.on_deleted(path, false, now);
                break;
            case Change::moved_to:
                handler.on_moved_to(path, false, now);
                break;
            case Change::directory_created:
                handler.on_created(path, true, now);
                break;
        }
        // Steps at one time stand for one batch of the watcher.
        const bool last_of_batch = &s == &c.steps.back() || (&s + 1)->at_ms != s.at_ms;
        // flush_created runs once per batch with that batch's time. A file created with no writer
        // is reported here, as the linked.mid case expects.
        if (last_of_batch) handler.flush_created(now);
    }
    std::vector<ProjectEvent> expected;
    for (const auto& [kind, name] : c.expected) expected.push_back({kind, dir / name});
    // The comparison includes order and count, so an extra or duplicate event fails the case.
    EXPECT_EQ(recorder.events(), expected);
}

// Read from the expectations: a creation is reported once, with modifications at 200 and 300 ms
// absorbed and the one at 700 reported. A rename away from cues.json followed by a new write is
// one modification. Files other than .mid and cues.json, and directories, produce nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandlerTest,
    ::testing::Values(
        HandlerCase{"CreationIsReportedWhenWrittenAndLaterSavesAreNotHidden",
                    {},
                    {{Change::created, "a.mid", 0},
                     {Change::opened, "a.mid", 0},
                     {Change::modified, "a.mid", 200},
                     {Change::modified, "a.mid", 300},
                     {Change::modified, "a.mid", 700}},
                    {{"created", "a.mid"}, {"modified", "a.mid"}}},
        HandlerCase{"AFileCreatedWithoutAWriterIsReportedAtOnce",
                    {},
                    {{Change::created, "linked.mid", 0}},
                    {{"created", "linked.mid"}}},
        HandlerCase{"DeleteThenWriteAgainIsNeverHidden",
                    {"a.mid"},
                    {{Change::modified, "a.mid", 0},
                     {Change::deleted, "a.mid", 100},
                     {Change::created, "a.mid", 150},
                     {Change::opened, "a.mid", 150},
                     {Change::modified, "a.mid", 200}},
                    {{"modified", "a.mid"}, {"deleted", "a.mid"}, {"created", "a.mid"}}},
        HandlerCase{"EditorMovesCuesJsonAwayAndWritesANewOne",
                    {"cues.json"},
                    {{Change::moved_from, "cues.json", 0},
                     {Change::moved_to, "cues.json~", 0},
                     {Change::created, "cues.json", 10},
                     {Change::opened, "cues.json", 10},
                     {Change::modified, "cues.json", 20}},
                    {{"modified", "cues.json"}}},
        HandlerCase{"CuesJsonRenamedIntoPlaceAfterTheOldOneWentAway",
                    {"cues.json"},
                    {{Change::moved_from, "cues.json", 0}, {Change::moved_to, "cues.json", 10}},
                    {{"modified", "cues.json"}}},
        HandlerCase{"TwoSavesWithinAThirdOfASecond",
                    {"a.mid"},
                    {{Change::modified, "a.mid", 0}, {Change::modified, "a.mid", 300}},
                    {{"modified", "a.mid"}}},
        HandlerCase{"AnyLetterCaseOfTheExtension",
                    {},
                    {{Change::created, "LOUD.MID", 0}, {Change::deleted, "Mixed.Mid", 1}},
                    {{"created", "LOUD.MID"}, {"deleted", "Mixed.Mid"}}},
        HandlerCase{"CuesJsonOnlyWhenModified",
                    {},
                    {{Change::created, "cues.json", 0},
                     {Change::opened, "cues.json", 0},
                     {Change::modified, "cues.json", 600}},
                    {{"modified", "cues.json"}}},
        HandlerCase{"OtherFilesAndDirectoriesAreIgnored",
                    {},
                    {{Change::created, "notes.txt", 0},
                     {Change::modified, "notes.txt", 600},
                     {Change::directory_created, "sub.mid", 0}},
                    {}},
        HandlerCase{"MoveIntoTheDirectoryIsACreation",
                    {},
                    {{Change::moved_to, "new.mid", 0}, {Change::moved_to, "new.txt", 0}},
                    {{"created", "new.mid"}}},
        HandlerCase{"MoveOverAnExistingFileIsAModification",
                    {"a.mid", "cues.json"},
                    {{Change::moved_to, "a.mid", 0},
                     {Change::moved_to, "cues.json", 0},
                     {Change::moved_to, "cues.json", 100}},
                    {{"modified", "a.mid"}, {"modified", "cues.json"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- real directory

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // a.mid and cues.json exist before start, so later writes to them are modifications.
        test::write_midi(dir / "a.mid", 480, {test::track_at({test::ts_at(0, 4, 4)}, 480 * 4)});
        test::write_text(dir / "cues.json", "{}");
        monitor.start();
        // The assertion inside SetUp ends the test if the watcher did not start.
        ASSERT_TRUE(monitor.is_alive());
    }
    // A later change that proves every event of the earlier ones has arrived.
    void sync(const std::string& name = "zz_sentinel.mid") {
        // The default name differs from every file the tests count, so it never changes their
        // counts.
        test::write_text(dir / name, "x");
        ASSERT_TRUE(recorder.wait_for("created", dir / name));
    }

    test::TempDir dir;
    test::LogCapture log;
    Recorder recorder;
    // Declared last, so dir and recorder are built before the monitor and destroyed after it. The
    // directory and the sink's captured this stay valid for the watcher's whole life.
    MidiFileMonitor monitor{dir.path(), recorder.sink()};
};

TEST_F(MonitorTest, CopiedInFileIsOneCreation) {
    fs::copy_file(dir / "a.mid", dir / "copy.mid");
    ASSERT_TRUE(recorder.wait_for("created", dir / "copy.mid"));
    // After the sentinel arrives, any duplicate creation of copy.mid would already be recorded.
    sync();
    EXPECT_EQ(recorder.count(dir / "copy.mid"), 1);
    EXPECT_TRUE(log.contains("✨ [Monitor] Fichero MIDI creado detectado: copy.mid"));
}

TEST_F(MonitorTest, TwoQuickSavesAreOneModification) {
    test::write_text(dir / "a.mid", "first");
    // Two writes in quick succession are expected to give a single modified event.
    test::write_text(dir / "a.mid", "second");
    ASSERT_TRUE(recorder.wait_for("modified", dir / "a.mid"));
    sync();
    EXPECT_EQ(recorder.count(dir / "a.mid"), 1);
}

TEST_F(MonitorTest, DeleteRenameAndUpperCase) {
    fs::remove(dir / "a.mid");
    EXPECT_TRUE(recorder.wait_for("deleted", dir / "a.mid"));
    test::write_text(dir / "b.mid", "b");
    ASSERT_TRUE(recorder.wait_for("created", dir / "b.mid"));
    fs::rename(dir / "b.mid", dir / "renamed.mid");
    // A rename inside the directory is reported as the creation of the new name.
    EXPECT_TRUE(recorder.wait_for("created", dir / "renamed.mid"));
    test::write_text(dir / "UPPER.MID", "u");
    EXPECT_TRUE(recorder.wait_for("created", dir / "UPPER.MID"));
    // Creating a directory whose name ends in .mid must produce no event.
    fs::create_directory(dir / "folder.mid");
    sync();
    EXPECT_EQ(recorder.count(dir / "folder.mid"), 0);
    EXPECT_EQ(recorder.count(dir / "b.mid"), 1);  // the rename's source is not reported
}

TEST_F(MonitorTest, AtomicSaveOfCuesJsonIsAModification) {
    // write_json_file is expected to show up as one modification, and its temporary file never as
    // an event.
    ASSERT_TRUE(write_json_file(dir / "cues.json", ojson::object()));
    EXPECT_TRUE(recorder.wait_for("modified", dir / "cues.json"));
    sync();
    EXPECT_EQ(recorder.count(dir / "cues.json"), 1);
    for (const ProjectEvent& e : recorder.events()) {
        // Every reported path is directly in the project directory.
        EXPECT_EQ(e.path.parent_path(), dir.path());  // the temporary file is never reported
    }
}

TEST_F(MonitorTest, StopEndsTheThreadAndSaysSoOnce) {
    monitor.stop();
    EXPECT_FALSE(monitor.is_alive());
    EXPECT_TRUE(monitor.join(1.0));
    // A second stop must not log the stopped message again.
    monitor.stop();
    EXPECT_EQ(log.count("🛑 [Monitor] Vigilancia detenida."), 1);
}

TEST(MonitorStart, MissingDirectoryIsReportedAndNotWatched) {
    test::LogCapture log;
    Recorder recorder;
    MidiFileMonitor monitor("/no/such/project", recorder.sink());
    monitor.start();
    // start on a missing directory logs an error and leaves no thread running, and the later stop
    // logs no "stopped" message.
    EXPECT_FALSE(monitor.is_alive());
    EXPECT_TRUE(log.contains("❌ [Monitor] El directorio no existe: /no/such/project"));
    monitor.stop();
    EXPECT_FALSE(log.contains("🛑 [Monitor] Vigilancia detenida."));
}

}  // namespace
}  // namespace tactline
