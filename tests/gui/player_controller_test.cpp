// The controller window under Qt's offscreen platform: keys and buttons put
// commands on the player's queue, time updates drive the timecode and the
// toggle button, closing stops the player.
#include "windows/player_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "model/sequence_processor.h"
#include "model/settings.h"
#include "support/qt_app.h"
#include "support/test_support.h"

namespace tactline {

// Readable failure messages for command lists.
static void PrintTo(PlayerCommand::Kind kind, std::ostream* os) {
    // Indexed by the enum value, so this array must follow the declaration order of
    // PlayerCommand::Kind. gtest finds this PrintTo by argument-dependent lookup in namespace
    // tactline.
    static const char* const names[] = {"toggle_pause", "seek_forward", "seek_backward",
                                        "stop",         "seek",         "update_beatmap"};
    *os << names[static_cast<int>(kind)];
}

namespace {

using Kind = PlayerCommand::Kind;

// Every test calls this in SetUp so that the offscreen QApplication exists before any widget is
// built.
QApplication& app() { return test::offscreen_app(); }

class Controller : public ::testing::Test {
protected:
    void SetUp() override { app(); }

    // The window shares commands_ with the test and polls updates_ at fps from start_updates. Pass
    // mtc as true for DAW-sync mode.
    std::unique_ptr<PlayerControllerWindow> make(bool mtc = false, double fps = 24.0) {
        auto window = std::make_unique<PlayerControllerWindow>(commands_, mtc);
        window->start_updates(updates_, fps);
        return window;
    }
    // Feeds the window one time update the way its timer does.
    void update(PlayerControllerWindow& window, double display_time_s, bool paused) {
        updates_->push({display_time_s, paused});
        window._update_smpte_label();
    }
    // Drains commands_, so each call returns only the commands queued since the previous call.
    std::vector<Kind> sent() {
        std::vector<Kind> kinds;
        while (auto command = commands_->try_pop()) kinds.push_back(command->kind);
        return kinds;
    }
    // Looks for a label first and then a button of that object name. It returns an empty QString
    // when neither exists, so a missing widget compares equal to "".
    static QString text_of(const PlayerControllerWindow& window, const char* name) {
        if (auto* label = window.findChild<QLabel*>(name)) return label->text();
        if (auto* button = window.findChild<QPushButton*>(name)) return button->text();
        return {};
    }
    static QPushButton* button(const PlayerControllerWindow& window, const char* name) {
        return window.findChild<QPushButton*>(name);
    }

    // Held by shared_ptr so that the window and the fixture push to and pop from the same queues.
    std::shared_ptr<CommandQueue> commands_ = std::make_shared<CommandQueue>();
    std::shared_ptr<TimeUpdateQueue> updates_ = std::make_shared<TimeUpdateQueue>();
};

TEST_F(Controller, BuildsTheWindowAsTheLauncherExpects) {
    auto window = make();
    EXPECT_EQ(window->windowTitle(), "Player Controls");
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->windowFlags() & Qt::Tool, Qt::Tool);
    EXPECT_EQ(window->minimumWidth(), 350);
    EXPECT_EQ(text_of(*window, "info_label"), "Use Spacebar (Pause/Play) and Arrow Keys (Seek).");
    EXPECT_EQ(text_of(*window, "timecode_label"), "00:00:00:00.00");
    EXPECT_EQ(text_of(*window, "rewind_button"), "<< Rewind");
    EXPECT_EQ(text_of(*window, "play_pause_button"), "Pause");
    EXPECT_EQ(text_of(*window, "forward_button"), "Forward >>");
    // Before any update the window counts as paused, which is why the arrows seek in the "before
    // any update" cases.
    EXPECT_TRUE(window->is_paused());
    EXPECT_TRUE(sent().empty());
}

struct KeyCase {
    const char* name;
    // nullopt for expected means the key must queue nothing.
    std::optional<bool> reported_paused;  // none: no update yet (paused is assumed)
    Qt::Key key;
    std::optional<Kind> expected;
};

// Space and Escape are sent in any state. The arrows send only while the last reported state is
// paused. Other keys are never sent.
TEST_F(Controller, KeysSendTheirCommandsAndArrowsSeekOnlyWhilePaused) {
    const KeyCase cases[] = {
        {"space before any update", std::nullopt, Qt::Key_Space, Kind::toggle_pause},
        {"right before any update", std::nullopt, Qt::Key_Right, Kind::seek_forward},
        {"left before any update", std::nullopt, Qt::Key_Left, Kind::seek_backward},
        {"escape before any update", std::nullopt, Qt::Key_Escape, Kind::stop},
        {"space while playing", false, Qt::Key_Space, Kind::toggle_pause},
        {"right while playing", false, Qt::Key_Right, std::nullopt},
        {"left while playing", false, Qt::Key_Left, std::nullopt},
        {"escape while playing", false, Qt::Key_Escape, Kind::stop},
        {"right while paused", true, Qt::Key_Right, Kind::seek_forward},
        {"left while paused", true, Qt::Key_Left, Kind::seek_backward},
        {"up while paused", true, Qt::Key_Up, std::nullopt},
        {"letter while paused", true, Qt::Key_P, std::nullopt},
        {"return while playing", false, Qt::Key_Return, std::nullopt},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = make();
        // A reported state is injected only when the case has one. Otherwise the window keeps its
        // initial paused assumption.
        if (c.reported_paused) update(*window, 1.0, *c.reported_paused);
        QTest::keyClick(window.get(), c.key);
        const std::vector<Kind> kinds = sent();
        if (c.expected) {
            EXPECT_EQ(kinds, std::vector<Kind>{*c.expected});
        } else {
            EXPECT_TRUE(kinds.empty());
        }
    }
}

// Trace: Right is dropped while playing, and Space queues toggle_pause without changing the
// window's state. Right is dropped again; the paused update arrives; the last Right queues
// seek_forward.
TEST_F(Controller, PausingThroughTheKeyEnablesTheArrowsOnceThePlayerReportsIt) {
    auto window = make();
    update(*window, 0.0, false);
    QTest::keyClick(window.get(), Qt::Key_Right);
    QTest::keyClick(window.get(), Qt::Key_Space);
    // The player has not answered yet: still playing as far as the window knows.
    QTest::keyClick(window.get(), Qt::Key_Right);
    update(*window, 0.5, true);
    QTest::keyClick(window.get(), Qt::Key_Right);
    EXPECT_EQ(sent(), (std::vector<Kind>{Kind::toggle_pause, Kind::seek_forward}));
}

// The rewind click queues seek_backward and may leave focus on the button. Space and Right must
// still reach the window's own handling, not the button's.
TEST_F(Controller, KeysStillReachTheWindowAfterAButtonWasClicked) {
    auto window = make();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    update(*window, 0.0, true);

    QTest::mouseClick(button(*window, "rewind_button"), Qt::LeftButton);
    // Offscreen there may be no focus widget, so the keys go to the window itself.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
    // A focused button would click itself on Space and move focus on the arrows.
    QTest::keyClick(focus, Qt::Key_Space);
    QTest::keyClick(focus, Qt::Key_Right);
    EXPECT_EQ(sent(),
              (std::vector<Kind>{Kind::seek_backward, Kind::toggle_pause, Kind::seek_forward}));
}

// Unlike the arrow keys, the buttons ignore the paused state. All six combinations queue exactly
// their one command.
TEST_F(Controller, ButtonsSendTheirCommandsInEveryState) {
    const struct {
        const char* button;
        Kind expected;
    } cases[] = {
        {"rewind_button", Kind::seek_backward},
        {"play_pause_button", Kind::toggle_pause},
        {"forward_button", Kind::seek_forward},
    };
    for (const bool paused : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.button) + (paused ? " paused" : " playing"));
            auto window = make();
            update(*window, 2.0, paused);
            button(*window, c.button)->click();
            EXPECT_EQ(sent(), std::vector<Kind>{c.expected});
        }
    }
}

// "seek" and "update_beatmap" are valid Kind names but are not queued from send_command, and they
// log nothing. Exactly one log line is expected.
TEST_F(Controller, SendCommandLogsAndQueuesKnownCommandsOnly) {
    test::LogCapture log;
    auto window = make();
    window->send_command("seek_forward");
    window->send_command("seek");
    window->send_command("update_beatmap");
    EXPECT_EQ(sent(), std::vector<Kind>{Kind::seek_forward});
    EXPECT_TRUE(log.contains("▶️ [Controller] Sending command: seek_forward"));
    EXPECT_EQ(log.lines().size(), 1u) << log.joined();
}

TEST_F(Controller, WithoutACommandQueueNothingIsSentOrLogged) {
    test::LogCapture log;
    // Built without a command queue. Keys, buttons and send_command must then do nothing, not even
    // log.
    PlayerControllerWindow window(nullptr);
    QTest::keyClick(&window, Qt::Key_Space);
    button(window, "play_pause_button")->click();
    window.send_command("stop");
    EXPECT_FALSE(log.contains("Sending command"));
}

// At 25 fps, 3661.5 s is 1 h 1 min 1 s plus 12.5 frames, shown as frame 12 and 0.5 × 80 = 40
// subframes. The button names the action: "Pause" while playing, "Play" while paused.
TEST_F(Controller, TimeUpdatesDriveTheTimecodeAndTheToggleButton) {
    auto window = make(false, 25.0);
    QSignalSpy spy(window.get(), &PlayerControllerWindow::update_play_pause_button);

    update(*window, 3600.0, false);
    EXPECT_EQ(text_of(*window, "timecode_label"), "01:00:00:00.00");
    EXPECT_EQ(text_of(*window, "play_pause_button"), "Pause");
    EXPECT_FALSE(window->is_paused());

    update(*window, 3661.5, true);
    EXPECT_EQ(text_of(*window, "timecode_label"), "01:01:01:12.40");
    EXPECT_EQ(text_of(*window, "play_pause_button"), "Play");
    EXPECT_TRUE(window->is_paused());

    // The signal fires once per processed update and carries the paused flag.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toBool(), false);
    EXPECT_EQ(spy.at(1).at(0).toBool(), true);
    // The information label belongs to the keys outside MTC mode.
    EXPECT_EQ(text_of(*window, "info_label"), "Use Spacebar (Pause/Play) and Arrow Keys (Seek).");
}

// The labels are checked with isVisibleTo because the window is never shown. An empty silence text
// hides its label, and a non-empty one shows it with a prefix.
TEST_F(Controller, EachSilentStreamIsNamedUnderTheTimecodeWithItsReason) {
    auto window = make();
    auto* click = window->findChild<QLabel*>("click_status_label");
    auto* sound = window->findChild<QLabel*>("sound_status_label");
    ASSERT_NE(click, nullptr);
    ASSERT_NE(sound, nullptr);
    EXPECT_FALSE(click->isVisibleTo(window.get()));
    EXPECT_FALSE(sound->isVisibleTo(window.get()));
    // Between the timecode and the buttons.
    const QLayout* layout = window->layout();
    EXPECT_EQ(layout->indexOf(click),
              layout->indexOf(window->findChild<QLabel*>("timecode_label")) + 1);
    EXPECT_EQ(layout->indexOf(sound), layout->indexOf(click) + 1);

    const struct {
        const char* click_silence;
        const char* sound_silence;
    } steps[] = {
        {"no output device", "no output device"},
        {"", "the output device refused 22050 Hz"},
        {"the output device was lost", ""},
        {"", ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.click_silence) + " / " + step.sound_silence);
        // Each step is a fresh update at 12 s, playing. Only the silence texts differ, so the last
        // step checks that both labels hide again.
        TimeUpdate u{12.0, false};
        u.click_silence = step.click_silence;
        u.sound_silence = step.sound_silence;
        updates_->push(u);
        window->_update_smpte_label();
        EXPECT_EQ(click->isVisibleTo(window.get()), *step.click_silence != '\0');
        EXPECT_EQ(sound->isVisibleTo(window.get()), *step.sound_silence != '\0');
        if (*step.click_silence) {
            EXPECT_EQ(click->text().toStdString(),
                      std::string("Click is silent: ") + step.click_silence);
        }
        if (*step.sound_silence) {
            EXPECT_EQ(sound->text().toStdString(),
                      std::string("Film sound is silent: ") + step.sound_silence);
        }
    }
}

// One tick must drain the queue. The labels show the newest update: 0.1 s at 24 fps is 2.4 frames,
// so "02.32", and the state is playing. The signal still fires for every update, the middle one
// paused.
TEST_F(Controller, OneTickDrainsEveryPendingUpdateAndShowsTheNewest) {
    auto window = make(false, 24.0);
    QSignalSpy spy(window.get(), &PlayerControllerWindow::update_play_pause_button);
    updates_->push({1.0, false});
    updates_->push({2.0, true});
    updates_->push({0.1, false});
    window->_update_smpte_label();

    EXPECT_TRUE(updates_->empty());
    EXPECT_EQ(text_of(*window, "timecode_label"), "00:00:00:02.32");
    EXPECT_EQ(text_of(*window, "play_pause_button"), "Pause");
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(1).at(0).toBool(), true);
}

// The tick is not called here. Only the timer started by start_updates can move the label to 10 s
// 12 frames.
TEST_F(Controller, TheTimerPollsTheQueueOnceUpdatesStart) {
    auto window = make(false, 24.0);
    updates_->push({10.5, true});
    EXPECT_TRUE(test::qt_wait_until([&] {
        return text_of(*window, "timecode_label") == "00:00:10:12.00";
    })) << text_of(*window, "timecode_label").toStdString();
    EXPECT_EQ(text_of(*window, "play_pause_button"), "Play");
}

// For 0, a negative rate and NaN, fps() is 30. Then 1.5 s is 45 frames, which is 1 s 15 frames.
TEST_F(Controller, ARateThatIsNotPositiveWritesTheTimecodeAtThirty) {
    for (const double fps : {0.0, -24.0, std::nan("")}) {
        SCOPED_TRACE(fps);
        auto window = make(false, fps);
        EXPECT_EQ(window->fps(), 30.0);
        update(*window, 1.5, false);
        EXPECT_EQ(text_of(*window, "timecode_label"), "00:00:01:15.00");
    }
}

// In MTC mode the buttons are disabled, so clicking them queues nothing. Space and the arrows are
// accepted and dropped in both states, while Escape still queues stop.
TEST_F(Controller, MtcModeSwallowsEveryKeyButEscapeAndDisablesTheButtons) {
    auto window = make(true);
    EXPECT_EQ(text_of(*window, "info_label"), "DAW Sync Mode: Playback controlled by your DAW.");
    for (const char* name : {"rewind_button", "play_pause_button", "forward_button"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(button(*window, name)->isEnabled());
        QTest::mouseClick(button(*window, name), Qt::LeftButton);
    }
    for (const bool paused : {true, false}) {
        update(*window, 5.0, paused);
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Right, Qt::Key_Left}) {
            // The event is sent by hand so that isAccepted can be read after delivery. An
            // unaccepted key would be passed on to the parent.
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(window.get(), &press);
            EXPECT_TRUE(press.isAccepted()) << "key " << key << " was passed on";
        }
    }
    EXPECT_TRUE(sent().empty());
    // Escape ends the player under time code too.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(sent(), std::vector<Kind>{Kind::stop});
}

// In MTC mode the toggle button and info label report reception instead of actions. They switch
// between "Receiving" and "Stopped" with the paused flag of each update.
TEST_F(Controller, MtcModeTextsFollowTheReceptionState) {
    auto window = make(true, 25.0);
    update(*window, 3600.0, false);
    EXPECT_EQ(text_of(*window, "play_pause_button"), "Receiving");
    EXPECT_EQ(text_of(*window, "info_label"), "Receiving MTC...");
    EXPECT_EQ(text_of(*window, "timecode_label"), "01:00:00:00.00");
    EXPECT_FALSE(window->is_paused());

    update(*window, 3601.0, true);
    EXPECT_EQ(text_of(*window, "play_pause_button"), "Stopped");
    EXPECT_EQ(text_of(*window, "info_label"), "MTC Stopped. Waiting for transport...");
    EXPECT_EQ(text_of(*window, "timecode_label"), "01:00:01:00.00");
    EXPECT_TRUE(window->is_paused());
}

TEST_F(Controller, MtcModeShowsTheSyncStateOfTheTimeCode) {
    // Outside MTC mode the window has no sync label at all.
    EXPECT_EQ(make(false)->findChild<QLabel*>("sync_label"), nullptr);
    auto window = make(true, 25.0);
    EXPECT_EQ(text_of(*window, "sync_label"), "MTC sync: waiting");
    const struct {
        MtcStatus status;
        const char* text;
    } cases[] = {
        {{MtcSyncState::locked, MtcRate::fps25}, "MTC sync: locked (25 fps)"},
        {{MtcSyncState::locked, MtcRate::fps2997_drop}, "MTC sync: locked (29.97 fps drop-frame)"},
        {{MtcSyncState::lost, MtcRate::fps25}, "MTC sync: lost"},
        {{MtcSyncState::stopped, MtcRate::fps25}, "MTC sync: stopped"},
    };
    for (const auto& c : cases) {
        // Each case reports paused whenever the state is not locked. The label shows the rate only
        // while locked.
        updates_->push(TimeUpdate{10.0, c.status.state != MtcSyncState::locked, c.status});
        window->_update_smpte_label();
        EXPECT_EQ(text_of(*window, "sync_label"), c.text);
    }
}

// A missing port name replaces the sync text. outside_picture overrides the locked text while the
// timecode still shows 36000 s as 10:00:00:00.00. The next plain locked update restores the rate
// text.
TEST_F(Controller, MtcModeSaysWhenThePortIsMissingOrTheTimeIsOutsideThePicture) {
    auto window = make(true, 25.0);
    TimeUpdate missing{0.0, true, MtcStatus{}};
    missing.missing_mtc_port = "Studio DAW:MTC out";
    updates_->push(missing);
    window->_update_smpte_label();
    EXPECT_EQ(text_of(*window, "sync_label"),
              "MTC input 'Studio DAW:MTC out' not found; waiting for it");
    // Time code for 10:00:00:00 over a picture that ends long before.
    TimeUpdate outside{36000.0, false, MtcStatus{MtcSyncState::locked, MtcRate::fps25}};
    outside.outside_picture = true;
    updates_->push(outside);
    window->_update_smpte_label();
    EXPECT_EQ(text_of(*window, "sync_label"),
              "MTC sync: incoming time code is outside the picture");
    EXPECT_EQ(text_of(*window, "timecode_label"), "10:00:00:00.00");
    updates_->push(TimeUpdate{12.0, false, MtcStatus{MtcSyncState::locked, MtcRate::fps25}});
    window->_update_smpte_label();
    EXPECT_EQ(text_of(*window, "sync_label"), "MTC sync: locked (25 fps)");
}

TEST_F(Controller, SetStatusTextReplacesTheInformation) {
    auto window = make();
    window->set_status_text("Seeking...");
    EXPECT_EQ(text_of(*window, "info_label"), "Seeking...");
}

// close() must return true and queue stop through the same send path, so both log lines are
// expected.
TEST_F(Controller, ClosingSendsStopAndLogsIt) {
    test::LogCapture log;
    auto window = make();
    window->show();
    EXPECT_TRUE(window->close());
    EXPECT_EQ(sent(), std::vector<Kind>{Kind::stop});
    EXPECT_TRUE(
        log.contains("▶️ [Controller] Controller window closed. Sending stop command."));
    EXPECT_TRUE(log.contains("▶️ [Controller] Sending command: stop"));
}

// After close the window's timer must no longer drain updates_. The witness window's timer picking
// up its own update shows that timers run in this loop.
TEST_F(Controller, AClosedWindowNoLongerPollsTheQueue) {
    auto window = make();
    window->show();
    window->close();
    updates_->push({42.0, false});
    // Another window started after it shows the update is picked up by timers.
    PlayerControllerWindow witness(nullptr);
    auto witness_updates = std::make_shared<TimeUpdateQueue>();
    witness.start_updates(witness_updates, 24.0);
    witness_updates->push({1.0, false});
    ASSERT_TRUE(test::qt_wait_until(
        [&] { return text_of(witness, "timecode_label") == "00:00:01:00.00"; }));
    // One more event pass gives the closed window's timer a chance to run before the queue and
    // label are checked.
    QApplication::processEvents();
    EXPECT_FALSE(updates_->empty());
    EXPECT_EQ(text_of(*window, "timecode_label"), "00:00:00:00.00");
}

TEST_F(Controller, TheTempoReadoutShowsBpmAndFrameClickOfTheCurrentWork) {
    // A cue at 01:00:10:00 (video 10 s): two bars of 4/4 at 120, then 100 BPM.
    test::TempDir dir;
    // At 480 ticks per quarter, 500000 µs is 120 BPM. From tick 3840, after two 1920-tick bars,
    // 600000 µs is 100 BPM.
    test::write_midi(dir / "cue.mid", 480,
                     {test::track_at({test::tempo_at(0, 500000), test::ts_at(0, 4, 4),
                                      test::tempo_at(3840, 600000)},
                                     1920 * 4)});
    ojson settings = default_settings();
    settings["frame_rate"] = 24.0;
    settings["animation_params"]["smpte_origin_display_time"] = "01:00:00:00";
    const ojson cues = ojson::parse(
        R"([{"file_name": "cue.mid", "start_time_smpte": "01:00:10:00", "count_in_bars": 0}])");
    // With the display origin at one hour and the cue at 01:00:10:00, the work begins at video 10
    // s. The tempo source below uses the matching offset of 3600.
    const auto beatmap = std::make_shared<const Beatmap>(
        generate_settings_beatmap(dir.path(), cues, settings, nullptr, std::nullopt, {}));
    ASSERT_EQ(beatmap->works.size(), 1u);

    auto window = make();
    // The tempo label stays empty until set_tempo_source is called.
    EXPECT_EQ(text_of(*window, "tempo_label"), "");  // no source yet
    window->set_tempo_source(beatmap, 3600.0);
    const struct {
        double display_s;
        const char* text;
    } cases[] = {{3605.0, "120.00 bpm · 12-0"},  // before the cue: its first tempo
                 {3610.5, "120.00 bpm · 12-0"},
                 {3614.1, "100.00 bpm · 14-3"}};
    // At 24 fps, 120 BPM is 12 frames per beat, "12-0". At 100 BPM a beat is 14.4 frames, written
    // "14-3": 0.4 × 8 = 3.2 eighths. The 100 BPM case is 4.1 s into the cue, after the 4 s of two
    // bars at 120.
    for (const auto& c : cases) {
        update(*window, c.display_s, false);
        EXPECT_EQ(text_of(*window, "tempo_label"), c.text) << c.display_s;
    }
}

}  // namespace
}  // namespace tactline
