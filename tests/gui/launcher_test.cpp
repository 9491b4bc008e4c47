// The real LauncherWindow under Qt's offscreen platform: session restore,
// the analysis drop rule, the readiness rule, video measurement, cancelling
// the soundtrack extraction and bad project input.
#include "app/launcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/user_settings.h"
#include "editor/sequence_editor.h"
#include "model/atomic_file.h"
#include "model/cue_manager.h"
#include "model/json_io.h"
#include "model/project_file.h"
#include "playback/audio_manager.h"
#include "support/qt_app.h"
#include "support/test_support.h"
#include "windows/preferences_window.h"

namespace tactline {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// The environment is registered during static initialisation, so every test in this file runs
// under test::TemporaryHome. Google Test takes ownership of the object; the pointer is kept only
// so that the registration takes place.
const auto* const temporary_home = ::testing::AddGlobalTestEnvironment(new test::TemporaryHome);

// True only when no MIDI analysis, no soundtrack extraction and no project waiting for its
// soundtrack remain. Tests wait on this before they check results, because all three run or wait
// in the background.
bool idle(const LauncherWindow& w) {
    return !w.analysis_in_progress() && !w.audio_cache_in_progress() &&
           !w.pending_midi_dir_to_load();
}

// Writes a valid one-track file in 4/4 at 500000 µs a quarter (120 bpm). At 480 ticks a quarter a
// bar is 1920 ticks, so the default four bars end at tick 7680.
void write_good_midi(const fs::path& path, int bars = 4) {
    test::write_midi(
        path, 480,
        {test::track_at({test::ts_at(0, 4, 4), test::tempo_at(0, 500000)}, 480 * 4 * bars)});
}

// `start_timecode`: the timecode track the video carries, if any.
void make_video(const fs::path& out, int fps, const std::string& start_timecode = "") {
    // Encodes a 1 s clip from ffmpeg's lavfi sources: a 320x240 test pattern at the given rate and
    // a 440 Hz tone, stored as H.264 and AAC. -shortest ends the file with the shorter of the two
    // streams.
    std::vector<std::string> argv = {
        "ffmpeg",   "-v",
        "error",    "-y",
        "-f",       "lavfi",
        "-i",       "testsrc2=size=320x240:rate=" + std::to_string(fps) + ":duration=1",
        "-f",       "lavfi",
        "-i",       "sine=frequency=440:duration=1",
        "-c:v",     "libx264",
        "-pix_fmt", "yuv420p",
        "-c:a",     "aac",
        "-shortest"};
    // Without this option the file carries no timecode track at all.
    if (!start_timecode.empty()) {
        argv.push_back("-timecode");
        argv.push_back(start_timecode);
    }
    argv.push_back(out.string());
    const auto r = test::run_command(argv);
    // This helper returns void, so the ASSERT stops only the helper. The calling test is still
    // marked failed and shows ffmpeg's error output.
    ASSERT_EQ(r.status, 0) << r.err;
}

ojson read_json(const fs::path& path) { return *parse_json(test::slurp(path)); }

// Returns the first cue whose file_name matches, or null when none does. An entry without
// file_name is read as the empty name, so it never matches a real file.
const ojson* cue_named(const ojson& cues, const std::string& file_name) {
    for (const ojson& entry : cues) {
        if (entry.value("file_name", "") == file_name) return &entry;
    }
    return nullptr;
}

// Saves the window's picture when TACTLINE_SCREENSHOT_DIR names a directory.
void screenshot(QWidget& window, const std::string& name) {
    const QByteArray dir = qgetenv("TACTLINE_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    // A fixed size makes every screenshot show the same full layout.
    window.resize(1400, 800);
    window.grab().save(QString::fromUtf8(dir) + "/" + QString::fromStdString(name));
}

// Each test gets its own dir_, which holds a user-data folder and a project folder. The encoded
// videos in media_ are made once for the whole suite, and tests only copy from them.
class LauncherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_ = new TempDir;
        // clip25.mp4 has no timecode track. clip25_tc.mov starts at 10:00:00:00 and serves the
        // tests on the video's start timecode.
        make_video(*media_ / "clip25.mp4", 25);
        make_video(*media_ / "clip25_tc.mov", 25, "10:00:00:00");
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    void SetUp() override {
        // Every test starts with a.mid of 4 bars and b.mid of 6 bars. The folder name contains a
        // space and a non-ASCII letter, which the JSON escaping test relies on.
        fs::create_directories(project_);
        write_good_midi(project_ / "a.mid");
        write_good_midi(project_ / "b.mid", 6);
    }

    // Tests work on a copy inside their own dir_, so nothing they do can change the shared media.
    fs::path copy_video(const std::string& name = "clip.mp4",
                        const std::string& source = "clip25.mp4") {
        const fs::path target = dir_ / name;
        fs::copy_file(*media_ / source, target);
        return target;
    }

    void write_user_settings_file(const fs::path& video, const fs::path& directory) {
        // Leaves a user settings file as an earlier session would have, so the next LauncherWindow
        // restores from it.
        ASSERT_TRUE(write_user_settings(user_data_ / SETTINGS_FILE, directory, video, nullptr));
    }

    // A launcher whose start-up restore has run to its end.
    std::unique_ptr<LauncherWindow> started_launcher() {
        auto w = std::make_unique<LauncherWindow>(user_data_);
        QCoreApplication::processEvents();
        // EXPECT is used instead of ASSERT because this function returns a value. A launcher that
        // never settles still fails the test.
        EXPECT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
        return w;
    }

    static TempDir* media_;
    TempDir dir_;
    // Both folders sit inside dir_, so they are removed with it at the end of each test.
    fs::path user_data_ = dir_ / "user";
    fs::path project_ = dir_ / "project ü";
};

TempDir* LauncherTest::media_ = nullptr;

// The user data folder sits under data/Tactline in the temporary home, and it already exists once
// its path has been asked for.
TEST_F(LauncherTest, UserDataDirectoryFollowsXdgDataHome) {
    const fs::path dir = get_user_data_path();
    EXPECT_EQ(dir, test::TemporaryHome::home() / "data" / "Tactline");
    EXPECT_TRUE(fs::is_directory(dir));
}

// With no user settings file, the launcher opens at its default geometry with nothing loaded and
// every launch-related button off. It logs nothing about a settings file and does not create one.
TEST_F(LauncherTest, FirstRunRestoresNothingAndSaysNothing) {
    test::LogCapture log;
    auto w = started_launcher();

    EXPECT_EQ(w->windowTitle(), "Tactline - Sequence Launcher");
    EXPECT_EQ(w->geometry(), QRect(100, 100, 1400, 800));
    EXPECT_FALSE(w->midi_directory());
    EXPECT_FALSE(w->video_path());
    EXPECT_FALSE(w->is_ready_to_launch());
    EXPECT_FALSE(w->launch_button()->isEnabled());
    EXPECT_FALSE(w->export_button()->isEnabled());
    EXPECT_FALSE(w->navigate_button()->isEnabled());
    EXPECT_FALSE(log.contains("settings file"));
    EXPECT_FALSE(fs::exists(w->user_settings_file()));
}

TEST_F(LauncherTest, SessionRestoreOpensWhatStillExistsVideoFirst) {
    struct Scenario {
        const char* name;
        bool video_exists;
        bool project_exists;
    };
    // Each scenario writes a settings file that names a video and a project. Then neither, one or
    // both of them are missing when the launcher starts.
    const Scenario scenarios[] = {
        {"video and project", true, true},
        {"video gone, project there", false, true},
        {"video there, project gone", true, false},
        {"both gone", false, false},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        TempDir case_dir;
        const fs::path video = case_dir / "last take.mp4";
        const fs::path project = case_dir / "cues";
        // Only the items that should exist are created. The settings file below names both paths
        // either way.
        if (s.video_exists) fs::copy_file(*media_ / "clip25.mp4", video);
        if (s.project_exists) {
            fs::create_directories(project);
            write_good_midi(project / "a.mid");
        }
        write_user_settings_file(video, project);

        test::LogCapture log;
        auto w = started_launcher();

        EXPECT_EQ(w->video_path().has_value(), s.video_exists);
        // The soundtrack is extracted, and its cache path known, exactly when the video was
        // restored.
        EXPECT_EQ(w->audio_cache_path().has_value(), s.video_exists);
        EXPECT_EQ(w->midi_directory().has_value(), s.project_exists);
        // The restored project holds only a.mid, so a successful analysis gives one inspector.
        EXPECT_EQ(w->midi_inspectors_cache().size(), s.project_exists ? 1u : 0u);
        EXPECT_EQ(w->is_ready_to_launch(), s.video_exists && s.project_exists);
        EXPECT_EQ(log.contains("🎵 [AudioCache Worker] Starting audio extraction..."),
                  s.video_exists);
        if (s.video_exists && s.project_exists) {
            // The project opens only once the soundtrack is ready.
            const int cached = log.index_of("✅ Audio cached successfully to ");
            const int handoff = log.index_of(
                "▶️ [Launcher] Audio processing finished, now initializing project...");
            const int opened = log.index_of("🚀 Initializing project directory: ");
            // A negative index means the line was never logged, so this check guards the two order
            // comparisons that follow.
            ASSERT_GE(cached, 0);
            EXPECT_LT(cached, handoff);
            EXPECT_LT(handoff, opened);
        }
        // The user settings file now names exactly what is open.
        if (s.video_exists || s.project_exists) {
            // A path that no longer exists is stored as null, while the one that exists is kept.
            // When neither exists, the file is not checked.
            const ojson saved = read_json(w->user_settings_file());
            EXPECT_EQ(saved["last_video_path"],
                      s.video_exists ? ojson(video.string()) : ojson(nullptr));
            EXPECT_EQ(saved["last_midi_directory"],
                      s.project_exists ? ojson(project.string()) : ojson(nullptr));
        }
    }
}

TEST_F(LauncherTest, UnreadableUserSettingsFileOpensNothing) {
    // The four cases are broken JSON, a list instead of an object, an empty file, and an object
    // whose two paths have the wrong types.
    const char* const texts[] = {"{not json", "[\"a list\"]", "",
                                 "{\"last_video_path\": 7, \"last_midi_directory\": [1]}"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Every case overwrites the same settings file, and a fresh launcher reads it.
        fs::create_directories(user_data_);
        test::write_text(user_data_ / SETTINGS_FILE, text);
        auto w = started_launcher();
        EXPECT_FALSE(w->midi_directory());
        EXPECT_FALSE(w->video_path());
        EXPECT_FALSE(w->is_ready_to_launch());
    }
}

// Checks the exact bytes written: an object with 4-space indentation, last_midi_directory before
// last_video_path, and each path serialised by dump_json.
TEST_F(LauncherTest, UserSettingsFileHoldsTheTwoPathsInItsOwnForm) {
    const fs::path video = copy_video("vidéo.mp4");
    auto w = started_launcher();
    w->_initialize_project(project_);
    w->_set_video_file(QString::fromStdString(video.string()));
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));

    const std::string expected =
        "{\n    \"last_midi_directory\": " + dump_json(ojson(project_.string())) +
        ",\n    \"last_video_path\": " + dump_json(ojson(video.string())) + "\n}";
    EXPECT_EQ(test::slurp(w->user_settings_file()), expected);
    EXPECT_NE(expected.find("\\u00fc"), std::string::npos);  // non-ASCII escaped
}

TEST_F(LauncherTest, AVideoThatIsNotARegularFileIsRefusedWithAMessage) {
    const fs::path fifo = dir_ / "pipe.mp4";
    // A named pipe exists at the path but is not a regular file.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto w = started_launcher();
    QString seen;
    // The message box must be answered before _set_video_file returns. This timer fires every 5 ms
    // inside the box's own event loop, records the box's text and closes it, so the test never
    // blocks.
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = box->text();
            box->done(QMessageBox::Ok);
        }
    });
    timer.start();
    w->_set_video_file(QString::fromStdString(fifo.string()));
    timer.stop();

    EXPECT_TRUE(seen.contains("is not a regular file")) << seen.toStdString();
    EXPECT_FALSE(w->video_path());
    EXPECT_FALSE(w->is_ready_to_launch());
}

// A second analysis request that arrives while one is running is refused outright, not queued for
// later.
TEST_F(LauncherTest, AnalysisRequestWhileOneRunsIsDropped) {
    test::LogCapture log;
    auto w = started_launcher();
    w->_initialize_project(project_);
    // _initialize_project starts the analysis in the background, so it is still running at this
    // point.
    ASSERT_TRUE(w->analysis_in_progress());

    // A file that appears now is not part of the running analysis, and the
    // dropped request does not synchronise cues.json either.
    write_good_midi(project_ / "c.mid");
    w->start_midi_analysis();
    EXPECT_EQ(log.count("⚠️ [Launcher] Analysis already in progress. Ignoring new request."),
              1);
    // cues.json still lists only a.mid and b.mid.
    EXPECT_EQ(cue_list(load_cues(project_)).size(), 2u);

    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    // The running analysis reports only its two files; c.mid is not picked up.
    EXPECT_EQ(w->midi_inspectors_cache().size(), 2u) << log.joined();
    EXPECT_EQ(w->midi_inspectors_cache().count("c.mid"), 0u);
    EXPECT_EQ(log.count("🔍 [Analysis Worker] Starting background MIDI analysis..."), 1);

    // Once it has finished, a new request runs.
    w->start_midi_analysis();
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    // This time c.mid is analysed and its cue is added, giving three inspectors and three cues.
    EXPECT_EQ(w->midi_inspectors_cache().size(), 3u);
    EXPECT_EQ(w->sequence_editor()->cues_data().size(), 3u);
}

// The projects are switched while the first analysis runs. Its results then arrive for a folder
// that is no longer open, and they are thrown away.
TEST_F(LauncherTest, AnalysisOfAProjectClosedMeanwhileIsDiscarded) {
    const fs::path other = dir_ / "other";
    fs::create_directories(other);
    write_good_midi(other / "x.mid");
    test::LogCapture log;
    auto w = started_launcher();
    w->_initialize_project(project_);
    w->_initialize_project(other);  // while the first analysis runs

    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    ASSERT_TRUE(w->midi_directory());
    EXPECT_EQ(*w->midi_directory(), other);
    ASSERT_EQ(w->midi_inspectors_cache().size(), 1u);
    // Only x.mid from the other project remains in the cache.
    EXPECT_EQ(w->midi_inspectors_cache().begin()->first, "x.mid");
    EXPECT_TRUE(log.contains("⚠️ [Launcher] Discarding the analysis of "));
}

// Launch and export need three things at once: at least one analysed MIDI file, the video, and its
// extracted soundtrack.
TEST_F(LauncherTest, ReadinessNeedsAnalysedProjectVideoAndSoundtrack) {
    struct Case {
        const char* name;
        bool midi_files_analyse;
        bool video_is_real;
        bool ready;
    };
    const Case cases[] = {
        {"everything ready", true, true, true},
        {"every MIDI file fails analysis", false, true, false},
        {"soundtrack extraction fails", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir case_dir;
        const fs::path project = case_dir / "p";
        fs::create_directories(project);
        if (c.midi_files_analyse) {
            write_good_midi(project / "a.mid");
        } else {
            // Neither file can be analysed: one holds text after a MIDI-like header, and the other
            // is empty.
            test::write_text(project / "a.mid", "MThd but not really");
            test::write_text(project / "b.mid", "");
        }
        const fs::path video = case_dir / "v.mp4";
        if (c.video_is_real) {
            fs::copy_file(*media_ / "clip25.mp4", video);
        } else {
            // The file exists but holds no media, so extraction fails and no cache path is set.
            test::write_text(video, "not a video");
        }

        auto w = started_launcher();
        w->_initialize_project(project);
        w->_set_video_file(QString::fromStdString(video.string()));
        EXPECT_FALSE(w->is_ready_to_launch());  // the soundtrack is still being prepared
        ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));

        EXPECT_EQ(w->is_ready_to_launch(), c.ready);
        // When every file fails, no inspector is kept.
        EXPECT_EQ(w->midi_inspectors_cache().empty(), !c.midi_files_analyse);
        EXPECT_EQ(w->audio_cache_path().has_value(), c.video_is_real);
        EXPECT_EQ(w->launch_button()->isEnabled(), c.ready);
        EXPECT_EQ(w->export_button()->isEnabled(), c.ready);
        // The progress dialog is gone once everything has finished, whatever the outcome.
        EXPECT_EQ(w->progress_dialog(), nullptr);
    }
}

TEST_F(LauncherTest, VideoMeasurementsGoIntoSettingsAndTheOpenProject) {
    auto w = started_launcher();
    const fs::path video = copy_video();

    // Without a project no cues.json is written; the video is remembered.
    w->_set_video_file(QString::fromStdString(video.string()));
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    EXPECT_FALSE(fs::exists(project_ / CUES_FILENAME));
    EXPECT_EQ(read_json(w->user_settings_file())["last_video_path"], video.string());
    // 25 fps, 320x240 and 1 s are the values make_video encoded. The duration also reaches the
    // sequence editor.
    EXPECT_EQ(w->settings()["frame_rate"], 25.0);
    EXPECT_EQ(w->video_width(), 320);
    EXPECT_EQ(w->video_height(), 240);
    EXPECT_DOUBLE_EQ(w->video_aspect_ratio(), 320.0 / 240.0);
    EXPECT_DOUBLE_EQ(w->video_duration_s(), 1.0);
    EXPECT_DOUBLE_EQ(w->sequence_editor()->video_duration(), 1.0);

    // A project made while the video is loaded takes its rate; with a project
    // open the detected rate is written into its cues.json.
    w->_initialize_project(project_);
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    EXPECT_EQ(read_json(project_ / CUES_FILENAME)["frame_rate"], 25.0);
    ojson stored = read_json(project_ / CUES_FILENAME);
    // A different rate is stored so that the next measurement visibly overwrites it.
    stored["frame_rate"] = 24.0;
    ASSERT_TRUE(save_cues(project_, stored));
    // Choosing the same video again measures it anew and writes 25 into the open project.
    w->_set_video_file(QString::fromStdString(video.string()));
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    const ojson saved = read_json(project_ / CUES_FILENAME);
    EXPECT_EQ(saved["frame_rate"], 25.0);
    // Both cue entries survive the rewrite of cues.json.
    EXPECT_EQ(saved["cues"].size(), 2u);
    EXPECT_TRUE(w->is_ready_to_launch());
}

// An ffprobe that records its process id and hangs, so a cancel always
// arrives while the extraction runs.
class HangingFfprobe {
public:
    // The script records the shell's process id and then runs exec sleep, which keeps that id.
    // pid() therefore names the hanging process itself.
    HangingFfprobe() {
        const fs::path script = bin_ / "ffprobe";
        // Written aside and renamed, so the id is never read half-written.
        test::write_text(script, "#!/bin/sh\necho $$ > '" + pid_file().string() + ".part' && mv '" +
                                     pid_file().string() + ".part' '" + pid_file().string() +
                                     "'\nexec sleep 60\n");
        // owner_all makes the script executable. Putting its folder first on PATH means an ffprobe
        // looked up through PATH finds this script first.
        fs::permissions(script, fs::perms::owner_all);
        saved_path_ = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(bin_.path().string()) + ":" + saved_path_);
    }
    // Restores PATH so that later tests use the real ffprobe.
    ~HangingFfprobe() { qputenv("PATH", saved_path_); }
    fs::path pid_file() const { return bin_ / "pid"; }
    // Returns −1 until the script has written its file.
    pid_t pid() const { return fs::exists(pid_file()) ? std::stoi(test::slurp(pid_file())) : -1; }
    // Signal 0 sends nothing; kill only reports whether the process exists.
    bool running() const { return pid() > 0 && ::kill(pid(), 0) == 0; }

private:
    TempDir bin_;
    QByteArray saved_path_;
};

TEST_F(LauncherTest, CancellingTheSoundtrackKillsItAndKeepsLaunchDisabled) {
    const fs::path video = copy_video();
    auto w = started_launcher();
    w->_initialize_project(project_);
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));

    HangingFfprobe probe;
    w->_set_video_file(QString::fromStdString(video.string()));
    // The extraction shows a progress dialog with a Cancel button while it runs.
    ASSERT_NE(w->progress_dialog(), nullptr);
    EXPECT_EQ(w->progress_dialog()->labelText(), "Processing video audio...");
    // Waiting until the fake ffprobe is alive makes sure the cancel reaches a running process.
    ASSERT_TRUE(test::qt_wait_until([&] { return probe.running(); }));

    // The dialog's only push button is its Cancel button.
    auto* cancel_button = w->progress_dialog()->findChild<QPushButton*>();
    ASSERT_NE(cancel_button, nullptr);
    EXPECT_EQ(cancel_button->text(), "Cancel");
    cancel_button->click();

    // The click removes the dialog and clears the extraction flag at once, before the process has
    // exited.
    EXPECT_EQ(w->progress_dialog(), nullptr);
    EXPECT_FALSE(w->audio_cache_in_progress());
    // The hung process is killed afterwards.
    ASSERT_TRUE(test::qt_wait_until([&] { return !probe.running(); }));
    QTest::qWait(50);  // a late `finished` would arrive now
    EXPECT_FALSE(w->audio_cache_path());
    EXPECT_FALSE(w->is_ready_to_launch());
    std::error_code ec;
    // With an error code, is_empty returns false for a missing path. So this check requires the
    // cache folder to exist and to hold no partial file.
    EXPECT_TRUE(fs::is_empty(dir_ / CACHE_DIR_NAME, ec));
}

// Closing the window while extraction runs stops the fake ffprobe, logs the shutdown and leaves no
// cache file for the video.
TEST_F(LauncherTest, ClosingDuringAnExtractionEndsItInOrder) {
    const fs::path video = copy_video();
    test::LogCapture log;
    HangingFfprobe probe;
    auto w = started_launcher();
    w->_set_video_file(QString::fromStdString(video.string()));
    ASSERT_TRUE(test::qt_wait_until([&] { return probe.running(); }));

    w->close();

    // close() returns only after the process has stopped, so no waiting is needed here.
    EXPECT_FALSE(probe.running());
    EXPECT_TRUE(log.contains("👋 Shutting down Tactline..."));
    EXPECT_TRUE(log.contains("✅ Subsystems shut down."));
    EXPECT_FALSE(fs::exists(audio_cache_path_for(video)));
}

// Projects with no MIDI files, or with odd content in cues.json, must still open without losing
// what the user wrote.
TEST_F(LauncherTest, OddProjectsOpenWithoutLosingAnything) {
    struct Case {
        const char* name;
        const char* cues_text;  // null: no cues.json
        bool with_midi;
        size_t analysed;
    };
    // Expected inspector counts for each case: a top-level list, a text frame rate or an object
    // for cues give none analysed. The entries with missing keys and text numbers still let a.mid
    // through.
    const Case cases[] = {
        {"no MIDI files", nullptr, false, 0},
        {"top level is a list", "[1, 2, 3]", true, 0},
        {"entries without keys, strings for numbers",
         "{\"frame_rate\": 24.0, \"cues\": [{}, 7, {\"file_name\": \"a.mid\", "
         "\"count_in_bars\": \"two\", \"start_time_smpte\": 5}]}",
         true, 1},
        {"frame rate is a text", "{\"frame_rate\": \"fast\", \"cues\": []}", true, 0},
        {"cues is an object", "{\"cues\": {\"a.mid\": {}}}", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir project;
        if (c.with_midi) write_good_midi(project / "a.mid");
        if (c.cues_text) test::write_text(project / CUES_FILENAME, c.cues_text);

        auto w = started_launcher();
        w->_initialize_project(project.path());
        ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
        EXPECT_EQ(w->midi_inspectors_cache().size(), c.analysed);
        // Whatever the file held, load_cues gives back a JSON object.
        EXPECT_TRUE(load_cues(project.path()).is_object());
        if (!c.cues_text) continue;
        // The original text is parsed here so it can be compared key by key with what the project
        // file holds now.
        const std::optional<ojson> original = parse_json(c.cues_text);
        const ProjectFileRead read = read_project_file(project.path());
        if (read.kind == ProjectFileRead::broken) {
            // What the user wrote is left as it is until it is fixed.
            EXPECT_TRUE(w->project_file_problem().has_value());
            EXPECT_EQ(test::slurp(project / CUES_FILENAME), c.cues_text);
        } else {
            // Every value of it survives the settings upgrade.
            for (const auto& [key, value] : original->items()) {
                EXPECT_TRUE(read.data.contains(key)) << key;
                // The cues key is only required to be present; its value is not compared.
                if (key != "cues") {
                    EXPECT_EQ(read.data[key], value) << key;
                }
            }
        }
    }
}

// ---------------------------------------------------------------- project watcher

TEST_F(LauncherTest, WatcherAddsFilesIgnoresOwnSavesAndReloadsHandEdits) {
    test::LogCapture log;
    auto w = started_launcher();
    w->_initialize_project(project_);
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    // The file monitor is running, and the project is polled every 500 ms.
    ASSERT_NE(w->midi_monitor(), nullptr);
    EXPECT_TRUE(w->midi_monitor()->is_alive());
    EXPECT_EQ(w->project_monitor_timer()->interval(), 500);

    // A MIDI file copied in: one creation, a default cue, a new analysis.
    fs::copy_file(project_ / "a.mid", project_ / "c.mid");
    // Copying a.mid gives a valid file under a new name. Waiting until c.mid is cached and the
    // launcher is idle covers the creation, the new cue and the analysis.
    ASSERT_TRUE(test::qt_wait_until([&] {
        return idle(*w) && w->midi_inspectors_cache().count("c.mid") == 1;
    })) << log.joined();
    EXPECT_EQ(log.count("✨ File created: c.mid. Adding to sequence..."), 1);
    EXPECT_NE(cue_named(w->sequence_editor()->cues_data(), "c.mid"), nullptr);

    // Our own save of cues.json does not reload.
    ASSERT_TRUE(test::qt_wait_until([&] { return log.contains("No effective changes found"); }));
    // Adding c.mid saved cues.json, and the watcher checked that write and found nothing new.
    // These counts are taken before the edit, so later checks see only what the count-in change
    // causes.
    const int analyses = log.count("🔍 [Analysis Worker] Starting background MIDI analysis...");
    const int checks = log.count("📝 cues.json modified. Checking for actual changes...");
    const int reloads = log.count("   -> Changes detected. Reloading sequence...");
    QTest::qWait(600);  // past the duplicate window of the earlier writes
    auto* count_in = w->sequence_editor()->findChild<QSpinBox*>("count_in_spin");
    ASSERT_NE(count_in, nullptr);
    // Changing the count-in makes the editor save cues.json.
    count_in->setValue(5);
    ASSERT_TRUE(test::qt_wait_until([&] {
        return log.count("📝 cues.json modified. Checking for actual changes...") > checks;
    }));
    // The watcher's check ran, but neither a new analysis nor a reload followed it.
    EXPECT_EQ(log.count("🔍 [Analysis Worker] Starting background MIDI analysis..."), analyses);
    EXPECT_EQ(log.count("   -> Changes detected. Reloading sequence..."), reloads);

    // A hand edit does.
    QTest::qWait(600);
    // Changing b.mid's start from outside the launcher is a real change, so the sequence reloads
    // with the new time.
    ojson data = read_json(project_ / CUES_FILENAME);
    for (ojson& entry : data["cues"]) {
        if (entry["file_name"] == "b.mid") entry["start_time_smpte"] = "00:00:30:00";
    }
    ASSERT_TRUE(write_json_file(project_ / CUES_FILENAME, data));
    ASSERT_TRUE(test::qt_wait_until([&] {
        const ojson* b = cue_named(w->sequence_editor()->cues_data(), "b.mid");
        return idle(*w) && b && (*b)["start_time_smpte"] == "00:00:30:00";
    })) << log.joined();
    EXPECT_GT(log.count("   -> Changes detected. Reloading sequence..."), reloads);
    screenshot(*w, "launcher_after_hand_edit.png");

    // A deleted file leaves the cache; its cue waits for it with its settings.
    fs::remove(project_ / "c.mid");
    ASSERT_TRUE(test::qt_wait_until([&] {
        return idle(*w) && w->midi_inspectors_cache().count("c.mid") == 0 &&
               w->sequence_editor()->file_missing("c.mid");
    }));
    EXPECT_TRUE(log.contains(
        "🗑️ File deleted: c.mid. Its cue keeps its settings until the file returns."));
    EXPECT_NE(cue_named(w->sequence_editor()->cues_data(), "c.mid"), nullptr);
    // cues.json keeps all three entries, c.mid included.
    EXPECT_EQ(cue_list(load_cues(project_)).size(), 3u);

    // Closing stops the file monitor, which the two log lines confirm.
    w->close();
    EXPECT_TRUE(log.contains("▶️ [Launcher] Stopping file monitor..."));
    EXPECT_TRUE(log.contains("🛑 [Monitor] Vigilancia detenida."));
}

// A MIDI save is judged by its bytes: the same content written again causes no update, while
// different content is analysed again.
TEST_F(LauncherTest, AMidiFileSavedWithTheBytesAlreadyAnalysedIsNotReanalysed) {
    test::LogCapture log;
    auto w = started_launcher();
    w->_initialize_project(project_);
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    QTest::qWait(600);  // past the duplicate window of the project's own writes
    const std::string bytes = test::slurp(project_ / "a.mid");

    // The same bytes written again (as after our own marker save): no refresh.
    ASSERT_TRUE(write_file_atomic(project_ / "a.mid", bytes));
    // The same bytes have been written atomically. The watcher logs the change and then finds
    // nothing new.
    ASSERT_TRUE(test::qt_wait_until([&] { return log.contains("📝 MIDI file modified: a.mid"); }))
        << log.joined();
    ASSERT_TRUE(test::qt_wait_until([&] { return log.contains("No effective changes found"); }));
    EXPECT_FALSE(log.contains("🔥 [Launcher] MIDI file updated: a.mid"));

    // Other bytes: the file is analysed again.
    QTest::qWait(600);
    // Writes eight bars with one Punch marker and no tempo event. After the reanalysis the cache
    // shows that one marker.
    test::write_midi(
        project_ / "a.mid", 480,
        {test::track_at({test::ts_at(0, 4, 4), test::marker_at(1920, "Punch")}, 8 * 1920)});
    ASSERT_TRUE(test::qt_wait_until([&] {
        return log.contains("🔥 [Launcher] MIDI file updated: a.mid");
    })) << log.joined();
    EXPECT_EQ(w->midi_inspectors_cache().at("a.mid")->marker_events.size(), 1u);
    w->close();
}

// A file event queued for the old project must not act after the switch to another project.
TEST_F(LauncherTest, EventsOfThePreviousProjectAreDroppedAfterASwitch) {
    const fs::path other = dir_ / "other";
    fs::create_directories(other);
    write_good_midi(other / "x.mid");
    test::LogCapture log;
    auto w = started_launcher();
    w->_initialize_project(project_);
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));

    // The event is queued (our writer saves by renaming), but no timer tick
    // runs before the switch.
    write_good_midi(project_ / "late.mid");
    // Polled without the event loop, which would run the tick.
    ASSERT_TRUE(test::wait_until(
        [&] {
            // The log line shows the watcher has queued the event; it has 10 s to see the file.
            return log.contains("[Monitor] Fichero MIDI movido/renombrado detectado: late.mid");
        },
        std::chrono::seconds(10)))
        << "the watcher saw nothing";
    w->_initialize_project(other);
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    QTest::qWait(600);  // a tick that would act on the stale event

    // No cue for late.mid appears in either project, and the monitor now watches the other folder.
    EXPECT_FALSE(log.contains("File created: late.mid"));
    EXPECT_EQ(cue_named(cue_list(load_cues(project_)), "late.mid"), nullptr);
    EXPECT_EQ(cue_named(cue_list(load_cues(other)), "late.mid"), nullptr);
    ASSERT_NE(w->midi_monitor(), nullptr);
    EXPECT_EQ(w->midi_monitor()->directory_path(), other);
}

// ---------------------------------------------------------------- wrong states mended

TEST_F(LauncherTest, PendingProjectOfARestoreIsNotForgottenByCancelOrClose) {
    // A restore keeps the project pending until the soundtrack is ready. Cancelling or closing in
    // that state must keep both paths in the settings file.
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "close");
        TempDir case_dir;
        const fs::path video = case_dir / "v.mp4";
        fs::copy_file(*media_ / "clip25.mp4", video);
        write_user_settings_file(video, project_);

        HangingFfprobe probe;
        // The launcher is built directly, not with started_launcher, because the hanging
        // extraction never lets it become idle.
        auto w = std::make_unique<LauncherWindow>(user_data_);
        ASSERT_TRUE(test::qt_wait_until([&] { return probe.running(); }));
        ASSERT_EQ(w->pending_midi_dir_to_load(), project_);
        if (cancel) {
            auto* cancel_button = w->progress_dialog()->findChild<QPushButton*>();
            ASSERT_NE(cancel_button, nullptr);
            cancel_button->click();
            EXPECT_FALSE(w->midi_directory());  // a cancelled restore opens nothing
        } else {
            w->close();
        }
        const ojson saved = read_json(user_data_ / SETTINGS_FILE);
        EXPECT_EQ(saved["last_midi_directory"], project_.string());
        EXPECT_EQ(saved["last_video_path"], video.string());
    }
}

// With a video measured first, a project that has no cues.json takes 25 fps, and no frame-rate
// warning appears.
TEST_F(LauncherTest, FreshProjectTakesTheVideosFrameRate) {
    auto w = started_launcher();
    w->_set_video_file(QString::fromStdString(copy_video().string()));
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    ASSERT_FALSE(fs::exists(project_ / CUES_FILENAME));
    // Logging starts only now, so the warning checks cover the opening of the project alone.
    test::LogCapture log;
    w->_initialize_project(project_);
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    EXPECT_EQ(w->settings()["frame_rate"], 25.0);
    EXPECT_EQ(read_json(project_ / CUES_FILENAME)["frame_rate"], 25.0);
    EXPECT_FALSE(log.contains("differs from the video's"));
    EXPECT_FALSE(w->video_label()->text().contains("differs"));
}

// A fresh project places video time 00:00:00:00 at display time 10:00:00:00 and counts by label
// without drop frame.
TEST_F(LauncherTest, FreshProjectTakesTheVideosStartTimecodeAsItsOrigin) {
    auto w = started_launcher();
    w->_set_video_file(QString::fromStdString(copy_video("reel.mov", "clip25_tc.mov").string()));
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    ASSERT_TRUE(w->video_start_timecode());
    EXPECT_EQ(w->video_start_timecode()->text, "10:00:00:00");
    w->_initialize_project(project_);
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    const ojson stored = read_json(project_ / CUES_FILENAME);
    EXPECT_EQ(stored["animation_params"]["smpte_origin_video_time"], "00:00:00:00");
    EXPECT_EQ(stored["animation_params"]["smpte_origin_display_time"], "10:00:00:00");
    EXPECT_EQ(stored["timecode_counting"], "label");
    EXPECT_EQ(stored["drop_frame"], false);
    // The offer stays hidden because the new project already starts where the video does.
    EXPECT_FALSE(w->video_timecode_label()->isVisibleTo(w.get()));
}

TEST_F(LauncherTest, AProjectWhoseOriginDiffersIsOfferedTheVideosTimecode) {
    // Removing the counting and drop-frame keys leaves an existing project whose origin shows
    // 00:00:00:00 at the video's start.
    ojson data = load_cues(project_);
    data.erase("timecode_counting");
    data.erase("drop_frame");
    ASSERT_TRUE(save_cues(project_, data));
    auto w = started_launcher();
    w->_set_video_file(QString::fromStdString(copy_video("reel.mov", "clip25_tc.mov").string()));
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    w->_initialize_project(project_);
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    w->show();
    EXPECT_TRUE(w->video_timecode_label()->isVisibleTo(w.get()));
    EXPECT_EQ(w->video_timecode_label()->text(),
              "This video starts at 10:00:00:00; the project's origin shows 00:00:00:00 there");
    EXPECT_EQ(w->use_video_timecode_button()->text(), "Use the video's timecode");
    screenshot(*w, "launcher_video_timecode.png");

    // Accepting the offer writes the video's timecode as the display origin, switches counting to
    // label and hides the offer.
    w->use_video_timecode_button()->click();
    const ojson stored = read_json(project_ / CUES_FILENAME);
    EXPECT_EQ(stored["animation_params"]["smpte_origin_display_time"], "10:00:00:00");
    EXPECT_EQ(stored["timecode_counting"], "label");
    EXPECT_FALSE(w->video_timecode_label()->isVisibleTo(w.get()));

    // The preferences show the counting the project took; choosing real time
    // is saved with the stored texts unchanged.
    w->open_preferences_window();
    PreferencesWindow* prefs = w->preferences_window();
    ASSERT_NE(prefs, nullptr);
    auto* counting = prefs->findChild<QComboBox*>("timecode_counting");
    ASSERT_NE(counting, nullptr);
    EXPECT_EQ(counting->currentData().toString(), "label");
    screenshot(*prefs, "preferences_timecode_counting.png");
    // Choosing real time is saved at once. The display origin and each cue's start text stay as
    // they were stored.
    counting->setCurrentIndex(counting->findData("real_time"));
    const ojson switched = read_json(project_ / CUES_FILENAME);
    EXPECT_EQ(switched["timecode_counting"], "real_time");
    EXPECT_EQ(switched["animation_params"]["smpte_origin_display_time"], "10:00:00:00");
    ASSERT_EQ(switched["cues"].size(), stored["cues"].size());
    for (size_t i = 0; i < stored["cues"].size(); ++i) {
        EXPECT_EQ(switched["cues"][i]["start_time_smpte"], stored["cues"][i]["start_time_smpte"]);
    }
}

// A project that already has 30 fps keeps that rate when opened with a 25 fps video. It says so
// once in the log and once in the video label.
TEST_F(LauncherTest, ProjectWithAnotherFrameRateKeepsItAndSaysSo) {
    ojson data = load_cues(project_);
    data["frame_rate"] = 30.0;
    ASSERT_TRUE(save_cues(project_, data));
    auto w = started_launcher();
    w->_set_video_file(QString::fromStdString(copy_video().string()));
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    test::LogCapture log;
    w->_initialize_project(project_);
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    EXPECT_EQ(w->settings()["frame_rate"], 30.0);
    EXPECT_EQ(read_json(project_ / CUES_FILENAME)["frame_rate"], 30.0);
    // Exactly one warning is logged, from this opening.
    EXPECT_EQ(log.count("differs from the video's"), 1);
    EXPECT_TRUE(w->video_label()->text().contains(
        "The project's frame rate (30.000 fps) differs from the video's (25.000 fps)"));

    // Choosing the video again makes the project take its rate; the warning goes.
    w->_set_video_file(QString::fromStdString(w->video_path()->string()));
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    EXPECT_EQ(read_json(project_ / CUES_FILENAME)["frame_rate"], 25.0);
    EXPECT_FALSE(w->video_label()->text().contains("differs"));
}

// Opening an empty folder after a full project clears the cache, the cues and the buttons, and
// points the editor at the new folder.
TEST_F(LauncherTest, EmptyFolderAfterAProjectLeavesNothingOfItActive) {
    auto w = started_launcher();
    w->_set_video_file(QString::fromStdString(copy_video().string()));
    w->_initialize_project(project_);
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w) && w->is_ready_to_launch(); }));
    // A copy of the old project's cues.json as it stands, used to show that later writes leave it
    // alone.
    const std::string old_file = test::slurp(project_ / CUES_FILENAME);

    const fs::path empty = dir_ / "empty";
    fs::create_directories(empty);
    w->_initialize_project(empty);
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));
    EXPECT_FALSE(w->launch_button()->isEnabled());
    EXPECT_FALSE(w->export_button()->isEnabled());
    EXPECT_TRUE(w->midi_inspectors_cache().empty());
    EXPECT_TRUE(w->sequence_editor()->cues_data().empty());
    EXPECT_EQ(w->sequence_editor()->directory_path(), empty.string());

    // Later actions write into the new folder only.
    w->on_settings_updated_from_dialog(w->settings());
    // Neither the settings update nor the new duration may reach the old project, so its file must
    // stay byte for byte the same.
    w->sequence_editor()->set_video_duration(0.5);
    EXPECT_EQ(test::slurp(project_ / CUES_FILENAME), old_file);
}

TEST_F(LauncherTest, PreferencesChangesAreSavedAndCancelRestoresTheProject) {
    auto w = started_launcher();
    w->_set_video_file(QString::fromStdString(copy_video().string()));
    w->_initialize_project(project_);
    ASSERT_TRUE(test::qt_wait_until([&] { return idle(*w); }));

    // Starts from any push button and then takes the one labelled for preferences; the loop keeps
    // the last match.
    auto* open_button = w->findChild<QPushButton*>();
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
        if (b->text() == "Style and Audio Preferences...") open_button = b;
    }
    open_button->click();
    PreferencesWindow* prefs = w->preferences_window();
    ASSERT_NE(prefs, nullptr);
    EXPECT_TRUE(prefs->isVisible());
    // The dialog receives the 1 s video duration and a copy of the current settings.
    EXPECT_EQ(prefs->media_duration(), 1.0);
    EXPECT_EQ(prefs->original_settings(), w->settings());
    screenshot(*prefs, "preferences_window.png");

    auto* scale = prefs->findChild<QDoubleSpinBox*>("title_scale");
    ASSERT_NE(scale, nullptr);
    // One step raises title_scale from 2.8 to 2.9. The new value is applied to the launcher and
    // saved to cues.json at once.
    scale->stepUp();
    EXPECT_DOUBLE_EQ(w->settings()["animation_params"]["title_scale"].get<double>(), 2.9);
    EXPECT_DOUBLE_EQ(
        read_json(project_ / CUES_FILENAME)["animation_params"]["title_scale"].get<double>(), 2.9);

    // A rate measured since the dialog took its copy is not undone by it.
    ojson stale = prefs->settings();
    stale["frame_rate"] = 50.0;
    w->on_settings_updated_from_dialog(stale);
    EXPECT_EQ(w->settings()["frame_rate"], 25.0);

    // Cancel writes the opening value 2.8 back into cues.json and hides the dialog.
    for (QPushButton* b : prefs->findChildren<QPushButton*>()) {
        if (b->text() == "Cancel") b->click();
    }
    EXPECT_DOUBLE_EQ(
        read_json(project_ / CUES_FILENAME)["animation_params"]["title_scale"].get<double>(), 2.8);
    EXPECT_FALSE(prefs->isVisible());

    // Opening again builds nothing new and takes the current record.
    open_button->click();
    EXPECT_EQ(w->preferences_window(), prefs);
    EXPECT_EQ(prefs->original_settings(), w->settings());
}

}  // namespace
}  // namespace tactline
