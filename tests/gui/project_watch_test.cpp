// The real LauncherWindow on a real project folder watched with inotify:
// every way a file is saved ends with the cue list and the analysis equal to
// what is on disk, a cue outlives its file, a cues.json that cannot be read
// stops every writer until it is fixed or restored, and hand edits of any key
// of cues.json are loaded (and never written over).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/launcher.h"
#include "editor/sequence_editor.h"
#include "model/cue_manager.h"
#include "model/json_io.h"
#include "model/project_file.h"
#include "model/settings.h"
#include "model/time_utils.h"
#include "support/qt_app.h"
#include "support/test_support.h"
#include "windows/preferences_window.h"

namespace tactline {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using namespace std::chrono_literals;

// AddGlobalTestEnvironment takes ownership of the environment and runs its SetUp once before the
// first test of the binary; the pointer is kept only so the call runs during static
// initialisation.
const auto* const temporary_home = ::testing::AddGlobalTestEnvironment(new test::TemporaryHome);

// At a tempo of 500000 µs per quarter, one such bar lasts 4 × 0.5 s = 2 s, the figure the new-file
// test builds its expected start times on.
constexpr int64_t BAR = 1920;  // a 4/4 bar at 480 ticks per quarter

// One track at 480 ticks per quarter holding only a 4/4 time signature and the tempo at tick 0,
// ending at BAR * bars; for example, bars = 6 ends at tick 11520, which is 12 seconds.
void write_plain_midi(const fs::path& path, int bars) {
    test::write_midi(
        path, 480, {test::track_at({test::ts_at(0, 4, 4), test::tempo_at(0, 500000)}, BAR * bars)});
}

// The version that the saves bring: one marker more.
void write_marked_midi(const fs::path& path) {
    // Same header as write_plain_midi, plus one marker at tick 1920 (the start of bar two), so
    // markers_of for this file goes from 0 to 1 once this version is analysed.
    test::write_midi(path, 480,
                     {test::track_at({test::ts_at(0, 4, 4), test::tempo_at(0, 500000),
                                      test::marker_at(BAR, "StandardPunch")},
                                     BAR * 4)});
}

// The parse result is dereferenced unchecked, so callers use this only on files expected to hold
// valid JSON.
ojson read_json(const fs::path& path) { return *parse_json(test::slurp(path)); }

// Cue entries by file name, without the validation's flags.
std::map<std::string, ojson> by_name(const ojson& cues) {
    // Keyed by file name, so two cue lists compare equal regardless of their order; with a
    // duplicate name, the later entry wins.
    std::map<std::string, ojson> out;
    // `entry` is a copy, so erasing the flags leaves the caller's list untouched.
    for (ojson entry : cues) {
        entry.erase("is_overlapped");
        entry.erase("overlap_reason");
        out[cue_file_name(entry)] = entry;
    }
    return out;
}

// The a.mid cue that SetUp stores, with start, count-in, end bars, subdivisions and click patterns
// all moved off their defaults; equality with it shows that no setting was reset.
ojson custom_cue() {
    ojson e = default_cue_entry("a.mid");
    e["start_time_smpte"] = "00:00:10:00";
    e["count_in_bars"] = 4;
    e["extra_end_bars"] = 3;
    e["enable_subdivisions"] = true;
    e["click_patterns"] = {{"4/4", "2, 2"}};
    return e;
}

// Does nothing unless the environment variable names a folder; the fixed size keeps the saved
// images comparable.
void screenshot(QWidget& window, const std::string& name) {
    const QByteArray dir = qgetenv("TACTLINE_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    window.resize(1400, 800);
    window.grab().save(QString::fromUtf8(dir) + "/" + QString::fromStdString(name));
}

// Each test gets a fresh temporary folder holding `project` and `scratch`; the accessors
// dereference w_, so open_project must run before any of them.
class ProjectWatchTest : public ::testing::Test {
public:
    // Most waits pair this with the state they want, so a check does not land in the middle of a
    // reload.
    bool idle() const { return !w_->analysis_in_progress(); }
    const ojson& cues() const { return w_->sequence_editor()->cues_data(); }
    QTableWidget* cue_table() const {
        return w_->sequence_editor()->findChild<QTableWidget*>("cue_table");
    }
    // The "End Time" cell of a cue's row.
    std::string end_cell(const std::string& file_name) const {
        // Matches rows by the text in column 0; "no row" can never equal FILE_MISSING, so a wait
        // on the greyed cell keeps polling while the row is absent.
        for (int r = 0; r < cue_table()->rowCount(); ++r) {
            if (cue_table()->item(r, 0)->text().toStdString() == file_name) {
                return cue_table()->item(r, 2)->text().toStdString();
            }
        }
        return "no row";
    }

protected:
    // The project holds a.mid (4 bars) and b.mid (6 bars), and a cues.json at 24 fps with the
    // custom a.mid cue, b.mid at one minute, and every default settings key at the top level.
    void SetUp() override {
        fs::create_directories(project_);
        fs::create_directories(scratch_);
        write_plain_midi(project_ / "a.mid", 4);
        write_plain_midi(project_ / "b.mid", 6);
        ojson data = ojson::object();
        data["frame_rate"] = 24.0;
        ojson b = default_cue_entry("b.mid");
        b["start_time_smpte"] = "00:01:00:00";
        data["cues"] = ojson::array({custom_cue(), b});
        const ojson defaults = default_settings();
        for (const auto& [key, value] : defaults.items()) data[key] = value;
        // A fatal failure here ends the test before any window is created.
        ASSERT_TRUE(write_json_file(project_ / CUES_FILENAME, data));
    }

    void open_project() {
        // The window's user folder sits beside the project, not inside it; processEvents lets the
        // events queued during construction run before the project is loaded.
        w_ = std::make_unique<LauncherWindow>(dir_ / "user");
        QCoreApplication::processEvents();
        w_->_initialize_project(project_);
        // The first analysis of the project must finish before any test looks at cues or markers.
        ASSERT_TRUE(test::qt_wait_until([&] { return idle(); }));
        QTest::qWait(700);  // past the duplicate window of the project's own writes
    }

    size_t markers_of(const std::string& file_name) const {
        // 99 stands for "no cached inspector", so a file that is not analysed never matches the 0
        // or 1 marker counts the tests expect.
        auto it = w_->midi_inspectors_cache().find(file_name);
        return it == w_->midi_inspectors_cache().end() ? 99 : it->second->marker_events.size();
    }
    // Sets the current cell on the matching row; a name without a row leaves the selection as it
    // was.
    void select(const std::string& file_name) {
        for (int r = 0; r < cue_table()->rowCount(); ++r) {
            if (cue_table()->item(r, 0)->text().toStdString() == file_name) {
                cue_table()->setCurrentCell(r, 0);
            }
        }
    }
    template <class W>
    W* editor_child(const char* name) const {
        // EXPECT rather than ASSERT because gtest's fatal macros need a void function; the
        // streamed name tells which child lookup failed.
        W* widget = w_->sequence_editor()->findChild<W*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    std::string banner_text() const {
        return w_->findChild<QLabel*>("project_file_banner_label")->text().toStdString();
    }

    // Members are initialised in declaration order, so dir_ exists before project_ and scratch_
    // are built from it; w_ is declared last, so the window is destroyed before the log capture
    // and the folder.
    TempDir dir_;
    fs::path project_ = dir_ / "project";
    fs::path scratch_ = dir_ / "scratch";
    test::LogCapture log_;
    std::unique_ptr<LauncherWindow> w_;
};

// ---------------------------------------------------------------- save styles

struct SaveStyle {
    // Also becomes the suffix of each parameterised test's name, through the generator at the end
    // of the instantiation.
    const char* name;
    // Brings the marked version of a.mid (in `scratch`/a.mid) into `project`.
    std::function<void(ProjectWatchTest&, const fs::path& project, const fs::path& scratch)> save;
    // Run before the project is opened (a repository to check out from).
    std::function<void(const fs::path& project, const fs::path& scratch)> prepare = {};
};

// A failed command records a fatal failure and returns from this helper only; the calling lambda
// goes on with its next step.
void run_ok(const std::vector<std::string>& argv) {
    const auto r = test::run_command(argv);
    ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.err;
}

// Each call runs in the project folder with its identity and the detached-head advice given by -c,
// so nothing depends on a global git config; for example, git(p, {"init", "-q"}) runs "git -C p -c
// … init -q".
std::vector<std::string> git(const fs::path& project, std::vector<std::string> args) {
    std::vector<std::string> argv = {"git",
                                     "-C",
                                     project.string(),
                                     "-c",
                                     "user.name=t",
                                     "-c",
                                     "user.email=t@t",
                                     "-c",
                                     "advice.detachedHead=false"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Every SaveStyle value runs the same test body below.
class SaveStyleTest : public ProjectWatchTest, public ::testing::WithParamInterface<SaveStyle> {};

TEST_P(SaveStyleTest, CueTableEqualsTheFileAndNoSettingIsLost) {
    // Written before `prepare` because the git and zip preparations read the marked file from
    // scratch.
    write_marked_midi(scratch_ / "a.mid");
    if (GetParam().prepare) GetParam().prepare(project_, scratch_);
    open_project();
    // The plain version must be loaded first, so that a later count of 1 can only come from the
    // save.
    ASSERT_EQ(markers_of("a.mid"), 0u);

    GetParam().save(*this, project_, scratch_);

    // All three conditions are needed: styles that delete first pass through a greyed FILE_MISSING
    // row, and the marker count alone could be reached before the row returns.
    ASSERT_TRUE(test::qt_wait_until([&] {
        return idle() && markers_of("a.mid") == 1 && end_cell("a.mid") != FILE_MISSING;
    })) << log_.joined();
    QTest::qWait(1500);  // every event of the save, and the rechecks after it, handled
    EXPECT_TRUE(idle());
    EXPECT_EQ(markers_of("a.mid"), 1u);
    // Editor and cues.json are compared without the validation flags, so the test checks that both
    // hold the same cues, not how overlaps are flagged.
    const auto shown = by_name(cues());
    const auto stored = by_name(cue_list(read_json(project_ / CUES_FILENAME)));
    EXPECT_EQ(shown, stored);
    ASSERT_EQ(shown.count("a.mid"), 1u);
    // The reload of a.mid must keep every setting of its cue, not rebuild it from defaults.
    EXPECT_EQ(shown.at("a.mid"), custom_cue());
    EXPECT_EQ(shown.at("b.mid")["start_time_smpte"], "00:01:00:00");
    EXPECT_EQ(cue_table()->rowCount(), 2);
    EXPECT_FALSE(w_->sequence_editor()->file_missing("a.mid"));
}

// The final lambda names each instance after SaveStyle::name.
INSTANTIATE_TEST_SUITE_P(
    Styles, SaveStyleTest,
    ::testing::Values(
        SaveStyle{
            "DeleteThenCreateFourSecondsLater",
            [](ProjectWatchTest& t, const fs::path& project, const fs::path& scratch) {
                // Measured from the delete, so the file returns 4 s after removal however long
                // greying took; for example, greying after 1.3 s leaves a 2.7 s wait.
                const auto deleted = std::chrono::steady_clock::now();
                fs::remove(project / "a.mid");
                // Meanwhile the cue waits, greyed, with its settings.
                ASSERT_TRUE(
                    test::qt_wait_until([&] { return t.end_cell("a.mid") == FILE_MISSING; }));
                // `at` throws if the cue was dropped, so this also checks that the cue still
                // exists.
                EXPECT_EQ(by_name(t.cues()).at("a.mid"), custom_cue());
                const auto waited = std::chrono::steady_clock::now() - deleted;
                QTest::qWait(static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(4s - waited).count()));
                fs::copy_file(scratch / "a.mid", project / "a.mid");
            }},
        SaveStyle{"RenameOver",
                  [](ProjectWatchTest&, const fs::path& project, const fs::path& scratch) {
                      // The content is written under a hidden name and then renamed over a.mid, so
                      // the watcher sees a rename onto the watched name, not writes to it.
                      fs::copy_file(scratch / "a.mid", project / ".a.mid.part");
                      fs::rename(project / ".a.mid.part", project / "a.mid");
                  }},
        SaveStyle{"WriteInPlace",
                  [](ProjectWatchTest&, const fs::path& project, const fs::path& scratch) {
                      // The same path is rewritten with no delete or rename in between.
                      test::write_text(project / "a.mid", test::slurp(scratch / "a.mid"));
                  }},
        SaveStyle{"RenameOldThenCreate",
                  [](ProjectWatchTest&, const fs::path& project, const fs::path& scratch) {
                      // The old file is moved to a backup name first, so a.mid is briefly absent
                      // before the new one appears.
                      fs::rename(project / "a.mid", project / "a.mid~");
                      test::write_text(project / "a.mid", test::slurp(scratch / "a.mid"));
                  }},
        SaveStyle{"GitCheckoutOfAnOlderCommit",
                  [](ProjectWatchTest&, const fs::path& project, const fs::path&) {
                      // HEAD~1 is the "marked" commit made in prepare; b.mid is the same in both
                      // commits, so only a.mid changes. cues.json is never added, so the checkout
                      // leaves it alone.
                      run_ok(git(project, {"checkout", "-q", "HEAD~1"}));
                  },
                  [](const fs::path& project, const fs::path& scratch) {
                      // The older commit holds the marked version.
                      const std::string plain = test::slurp(project / "a.mid");
                      fs::copy_file(scratch / "a.mid", project / "a.mid",
                                    fs::copy_options::overwrite_existing);
                      run_ok(git(project, {"init", "-q"}));
                      run_ok(git(project, {"add", "a.mid", "b.mid"}));
                      run_ok(git(project, {"commit", "-q", "-m", "marked"}));
                      test::write_text(project / "a.mid", plain);
                      run_ok(git(project, {"commit", "-q", "-a", "-m", "plain"}));
                  }},
        SaveStyle{"UnzipOverwritingTheFolder",
                  [](ProjectWatchTest&, const fs::path& project, const fs::path& scratch) {
                      // -o overwrites without prompting; the archive was built with -j, so its
                      // entries land directly in the project folder.
                      run_ok({"unzip", "-o", "-q", (scratch / "project.zip").string(), "-d",
                              project.string()});
                  },
                  [](const fs::path& project, const fs::path& scratch) {
                      // The archive holds the unchanged b.mid and the marked a.mid, so unzipping
                      // overwrites both, while only a.mid differs.
                      fs::copy_file(project / "b.mid", scratch / "b.mid");
                      run_ok({"zip", "-q", "-j", (scratch / "project.zip").string(),
                              (scratch / "a.mid").string(), (scratch / "b.mid").string()});
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- a cue outlives its file

TEST_F(ProjectWatchTest, MissingFileKeepsItsCueGreyedAndOutOfTheBeatmapUntilRemoved) {
    // a.mid is selected before the delete, so the Remove button state checked later refers to the
    // greyed cue.
    open_project();
    select("a.mid");
    fs::remove(project_ / "a.mid");
    // Both the greyed cell and the dropped inspector are awaited, since the cue keeps its row
    // while the analysis of its file is discarded.
    ASSERT_TRUE(test::qt_wait_until([&] {
        return end_cell("a.mid") == FILE_MISSING && w_->midi_inspectors_cache().count("a.mid") == 0;
    })) << log_.joined();
    EXPECT_TRUE(
        log_.contains("🗑️ File deleted: a.mid. Its cue keeps its settings until the file "
                      "returns."));

    // Kept with every setting, in the editor and in the file, and flagged.
    EXPECT_EQ(by_name(cues()).at("a.mid"), custom_cue());
    const auto stored = by_name(cue_list(read_json(project_ / CUES_FILENAME)));
    EXPECT_EQ(stored.at("a.mid"), custom_cue());
    // The flags are read from the raw file because by_name strips them.
    for (const ojson& entry : cue_list(read_json(project_ / CUES_FILENAME))) {
        if (cue_file_name(entry) != "a.mid") continue;
        EXPECT_EQ(entry["is_overlapped"], true);
        EXPECT_EQ(entry["overlap_reason"], "File missing: 'a.mid' is not in the project folder");
    }
    auto* warning = editor_child<QLabel>("overlap_warning_label");
    EXPECT_TRUE(warning->isVisibleTo(w_.get()));
    EXPECT_EQ(warning->text().toStdString(),
              "⚠ FILE MISSING: 'A.MID' IS NOT IN THE PROJECT FOLDER");
    // Only b remains among the beatmap's works: a cue without its file is kept in the list but
    // left out of what is generated.
    const BeatmapPtr beatmap = w_->_generate_beatmap_from_sequence();
    ASSERT_NE(beatmap, nullptr);
    ASSERT_EQ(beatmap->works.size(), 1u);
    EXPECT_EQ(beatmap->works[0].work_title, "b");
    auto* remove = editor_child<QPushButton>("remove_cue_button");
    // Remove is offered only for a cue whose file is gone, as the next check on b.mid shows.
    EXPECT_TRUE(remove->isEnabled());
    screenshot(*w_, "launcher_file_missing.png");

    // Another cue cannot be removed: its file is there.
    select("b.mid");
    EXPECT_FALSE(remove->isEnabled());

    // The user's own Remove drops the entry with its settings.
    select("a.mid");
    remove->click();
    // Checked right after the click with no wait: removal updates the editor, cues.json and the
    // table synchronously.
    EXPECT_EQ(by_name(cues()).count("a.mid"), 0u);
    EXPECT_EQ(by_name(cue_list(read_json(project_ / CUES_FILENAME))).count("a.mid"), 0u);
    EXPECT_EQ(cue_table()->rowCount(), 1);
}

// ---------------------------------------------------------------- new files

// A new file's cue lands inside the picture: after the last cue with two
// bars of silence, or, with no cue, at the display time of the video's
// first frame.
TEST_F(ProjectWatchTest, NewFilesStartAfterTheLastCueOrWhereThePictureBegins) {
    open_project();
    // c.mid is a copy of b.mid, six bars with no markers.
    fs::copy_file(project_ / "b.mid", project_ / "c.mid");
    ASSERT_TRUE(test::qt_wait_until([&] {
        return idle() && by_name(cues()).count("c.mid") && markers_of("c.mid") == 0;
    })) << log_.joined();
    // b.mid: 00:01:00:00 + six bars of two seconds, then two bars of silence.
    EXPECT_DOUBLE_EQ(
        smpte_to_seconds(by_name(cues()).at("c.mid")["start_time_smpte"].get<std::string>(), 24.0),
        76.0);

    // A second project with no cues, whose picture origin is shown as 01:00:00:00, which is 3600 s
    // at 24 fps; the same window switches to it.
    const fs::path empty = dir_ / "empty";
    fs::create_directories(empty);
    ojson data = ojson::object();
    data["frame_rate"] = 24.0;
    data["cues"] = ojson::array();
    const ojson defaults = default_settings();
    for (const auto& [key, value] : defaults.items()) data[key] = value;
    data["animation_params"]["smpte_origin_display_time"] = "01:00:00:00";
    ASSERT_TRUE(write_json_file(empty / CUES_FILENAME, data));
    w_->_initialize_project(empty);
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(); }));
    // Same pause as in open_project, before a file is added.
    QTest::qWait(700);
    // No cue precedes new.mid, so its start comes from the picture origin, not from a last cue.
    fs::copy_file(project_ / "a.mid", empty / "new.mid");
    ASSERT_TRUE(test::qt_wait_until([&] { return idle() && by_name(cues()).count("new.mid"); }))
        << log_.joined();
    EXPECT_DOUBLE_EQ(
        smpte_to_seconds(by_name(cues()).at("new.mid")["start_time_smpte"].get<std::string>(),
                         24.0),
        3600.0);
}

// ---------------------------------------------------------------- a broken cues.json

TEST_F(ProjectWatchTest, BrokenCuesJsonStopsEveryWriterUntilFixedOrRestored) {
    open_project();
    w_->open_preferences_window();
    PreferencesWindow* prefs = w_->preferences_window();
    // Kept to build the hand-edited version from later.
    const std::string good = test::slurp(project_ / CUES_FILENAME);

    // A comma lost by hand on line 3.
    std::string broken = good;
    // Finds the first comma ending a line after the "cues" key; the assertion stops the test if
    // the file is laid out differently.
    const auto comma = broken.find(",\n", broken.find("\"cues\""));
    ASSERT_NE(comma, std::string::npos);
    broken.erase(comma, 1);
    test::write_text(project_ / CUES_FILENAME, broken);
    // Only the problem is awaited; the line and column in the banner depend on the layout, so only
    // its start and end are checked.
    ASSERT_TRUE(test::qt_wait_until([&] { return w_->project_file_problem().has_value(); }))
        << log_.joined();
    EXPECT_TRUE(w_->project_file_banner()->isVisibleTo(w_.get()));
    EXPECT_TRUE(banner_text().starts_with("cues.json cannot be read: line ")) << banner_text();
    EXPECT_TRUE(banner_text().ends_with(
        ": expected ',' or '}'. Fix the file, or Restore the last good version"))
        << banner_text();
    screenshot(*w_, "launcher_broken_project_file.png");

    // The project stays as last loaded and the user goes on working: nothing
    // is written, whatever is changed.
    EXPECT_EQ(by_name(cues()).at("a.mid"), custom_cue());
    // Every kind of control, in the editor and in the preferences, is changed while the file is
    // unreadable.
    select("b.mid");
    editor_child<QSpinBox>("count_in_spin")->setValue(7);
    editor_child<QSpinBox>("extra_end_bars_spin")->setValue(2);
    editor_child<QCheckBox>("subdivision_check")->setChecked(true);
    editor_child<QLineEdit>("start_time_edit")->setText("00:02:00:00");
    editor_child<QPushButton>("apply_button")->click();
    select("a.mid");
    for (int i = 0; i < 5; ++i) prefs->findChild<QDoubleSpinBox*>("counter_scale")->stepUp();
    prefs->findChild<QCheckBox*>("title_overlay")->setChecked(false);
    QTest::qWait(1200);  // the watcher's ticks run meanwhile
    // Byte-for-byte equality shows that not one of these edits reached the disk.
    EXPECT_EQ(test::slurp(project_ / CUES_FILENAME), broken);
    EXPECT_TRUE(w_->project_file_problem().has_value());
    EXPECT_EQ(fs::directory_iterator(project_) != fs::directory_iterator(), true);
    // No sibling named "cues.json.*" may appear either, so nothing is written beside the file.
    for (const auto& entry : fs::directory_iterator(project_)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("cues.json.")) << entry.path();
    }

    // Fixed by hand (with a change of its own): loaded, and the banner goes.
    ojson fixed = *parse_json(good);
    fixed["animation_params"]["counter_scale"] = 6.5;
    for (ojson& entry : fixed["cues"]) {
        if (entry["file_name"] == "b.mid") entry["count_in_bars"] = 3;
    }
    ASSERT_TRUE(write_json_file(project_ / CUES_FILENAME, fixed));
    ASSERT_TRUE(test::qt_wait_until([&] {
        return idle() && !w_->project_file_problem() && by_name(cues()).count("b.mid") &&
               by_name(cues()).at("b.mid")["count_in_bars"] == 3;
    })) << log_.joined();
    EXPECT_FALSE(w_->project_file_banner()->isVisibleTo(w_.get()));
    EXPECT_DOUBLE_EQ(anim_param(w_->settings(), "counter_scale", 0), 6.5);
    EXPECT_DOUBLE_EQ(prefs->findChild<QDoubleSpinBox*>("counter_scale")->value(), 6.5);

    // Broken again: "Restore" writes back the last good content.
    QTest::qWait(700);
    const std::string last_good = test::slurp(project_ / CUES_FILENAME);
    // Truncated JSON that no parser accepts.
    test::write_text(project_ / CUES_FILENAME, "{\"cues\": [");
    ASSERT_TRUE(test::qt_wait_until([&] { return w_->project_file_problem().has_value(); }));
    // Restore acts synchronously: the file and the banner are checked with no wait.
    w_->findChild<QPushButton*>("restore_button")->click();
    EXPECT_EQ(test::slurp(project_ / CUES_FILENAME), last_good);
    EXPECT_FALSE(w_->project_file_problem().has_value());
    EXPECT_FALSE(w_->project_file_banner()->isVisibleTo(w_.get()));
}

TEST_F(ProjectWatchTest, ProjectOpenedWithABrokenFileWaitsForTheFix) {
    // Replaces SetUp's file before opening, so no readable version was ever loaded.
    test::write_text(project_ / CUES_FILENAME, "{\"cues\": [}");
    open_project();
    EXPECT_TRUE(w_->project_file_problem().has_value());
    EXPECT_EQ(banner_text(),
              "cues.json cannot be read: line 1, column 11: expected '[', '{', or a literal. Fix "
              "the file");
    // With no readable version to fall back on, there is no Restore button, and the banner lacks
    // "or Restore".
    EXPECT_FALSE(w_->findChild<QPushButton*>("restore_button")->isVisibleTo(w_.get()));
    EXPECT_EQ(test::slurp(project_ / CUES_FILENAME), "{\"cues\": [}");

    // With an empty cue list, both MIDI files in the folder get cues, and a.mid's is the default
    // entry because SetUp's custom cue never loaded.
    test::write_text(project_ / CUES_FILENAME, "{\"cues\": []}");
    ASSERT_TRUE(test::qt_wait_until([&] {
        return !w_->project_file_problem() && idle() && cues().size() == 2;
    })) << log_.joined();
    EXPECT_EQ(by_name(cues()).at("a.mid"), default_cue_entry("a.mid"));
}

// ---------------------------------------------------------------- hand edits of settings

TEST_F(ProjectWatchTest, HandEditsOfAnyKeyAreLoadedHoweverTheFileIsSaved) {
    open_project();
    w_->open_preferences_window();
    PreferencesWindow* prefs = w_->preferences_window();

    // Saved as vim or emacs do: the old file renamed away, a new one written.
    ojson data = read_json(project_ / CUES_FILENAME);
    data["animation_params"]["counter_scale"] = 6.5;
    data["audio_params"]["metronome_volume"] = 0.25;
    data["overlay_states"]["title_overlay"] = false;
    for (ojson& entry : data["cues"]) {
        if (entry["file_name"] == "b.mid") entry["count_in_bars"] = 5;
    }
    fs::rename(project_ / CUES_FILENAME, project_ / "cues.json~");
    test::write_text(project_ / CUES_FILENAME, dump_json(data));

    // Waits on two of the edits; the rest are checked once these have arrived.
    ASSERT_TRUE(test::qt_wait_until([&] {
        return anim_param(w_->settings(), "counter_scale", 0) == 6.5 &&
               by_name(cues()).at("b.mid")["count_in_bars"] == 5;
    })) << log_.joined();
    EXPECT_DOUBLE_EQ(audio_param(w_->settings(), "metronome_volume", 0), 0.25);
    EXPECT_FALSE(overlay_state(w_->settings(), "title_overlay"));
    EXPECT_DOUBLE_EQ(prefs->findChild<QDoubleSpinBox*>("counter_scale")->value(), 6.5);
    EXPECT_FALSE(prefs->findChild<QCheckBox*>("title_overlay")->isChecked());

    // The next preference change keeps the hand edits.
    prefs->findChild<QDoubleSpinBox*>("title_scale")->stepUp();
    const ojson written = read_json(project_ / CUES_FILENAME);
    EXPECT_DOUBLE_EQ(written["animation_params"]["counter_scale"].get<double>(), 6.5);
    EXPECT_DOUBLE_EQ(written["animation_params"]["title_scale"].get<double>(), 2.9);
    EXPECT_EQ(written["overlay_states"]["title_overlay"], false);
}

// The file is replaced and edits follow at once, before the watcher can notice, so the saves
// themselves must merge what is on disk.
TEST_F(ProjectWatchTest, SavesNeverWriteOverANewerFileOnDisk) {
    open_project();
    w_->open_preferences_window();
    PreferencesWindow* prefs = w_->preferences_window();
    select("a.mid");

    // A hand edit lands and, before the watcher's next tick, the user edits
    // in the editor and in the preferences: both changes and the hand edit
    // end in the file.
    ojson data = read_json(project_ / CUES_FILENAME);
    data["animation_params"]["counter_color"] = "#00ff00";
    for (ojson& entry : data["cues"]) {
        if (entry["file_name"] == "b.mid") entry["start_time_smpte"] = "00:02:00:00";
    }
    ASSERT_TRUE(write_json_file(project_ / CUES_FILENAME, data));
    editor_child<QSpinBox>("count_in_spin")->setValue(6);
    prefs->findChild<QDoubleSpinBox*>("title_scale")->stepUp();

    // Read without waiting: each of the two saves above has already written, and both kept the
    // hand edit.
    const ojson written = read_json(project_ / CUES_FILENAME);
    const auto stored = by_name(cue_list(written));
    EXPECT_EQ(stored.at("b.mid")["start_time_smpte"], "00:02:00:00");
    EXPECT_EQ(stored.at("a.mid")["count_in_bars"], 6);
    EXPECT_EQ(written["animation_params"]["counter_color"], "#00ff00");
    EXPECT_DOUBLE_EQ(written["animation_params"]["title_scale"].get<double>(), 2.9);
    // The editor also took b.mid's new start from disk, not only the written file.
    EXPECT_EQ(by_name(cues()).at("b.mid")["start_time_smpte"], "00:02:00:00");
    EXPECT_EQ(anim_param_text(w_->settings(), "counter_color", ""), "#00ff00");
}

}  // namespace
}  // namespace tactline
