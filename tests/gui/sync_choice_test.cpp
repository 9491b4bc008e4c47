// The launcher's "Sync" choice: "Internal" or a MIDI input listed afresh when
// the list opens, and remembered in the user settings file across runs.
#include "app/sync_choice.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <filesystem>

#include "app/launcher.h"
#include "app/user_settings.h"
#include "model/json_io.h"
#include "support/qt_app.h"
#include "support/test_support.h"

namespace tactline {
namespace {

namespace fs = std::filesystem;

// Qt needs a QApplication before any widget is built; every test gets it through this one
// offscreen instance.
QApplication& app() { return test::offscreen_app(); }

// Collects every item text in order, so a whole list can be compared in one expectation.
std::vector<QString> items(const QComboBox& box) {
    std::vector<QString> texts;
    for (int i = 0; i < box.count(); ++i) texts.push_back(box.itemText(i));
    return texts;
}

// Members initialise in declaration order, so app_ exists before box_ is built. ports_ is what the
// box's provider returns, and tests change it to make ports appear and vanish.
class SyncChoice : public ::testing::Test {
protected:
    QApplication& app_ = app();  // before any widget
    std::vector<std::string> ports_;
    // The lambda captures this, so each later listing reads the current ports_ and not a copy
    // taken at construction.
    SyncChoiceBox box_{[this] { return ports_; }};
};

TEST_F(SyncChoice, StartsOnInternalAndListsThePortsWhenOpened) {
    EXPECT_EQ(items(box_), std::vector<QString>{"Internal"});
    EXPECT_EQ(box_.selected_port(), std::nullopt);
    ports_ = {"DAW:mtc out", "Interface MIDI 1"};
    // Opening the list is what asks the provider again; hiding it right away leaves no popup open.
    box_.showPopup();
    box_.hidePopup();
    EXPECT_EQ(items(box_), (std::vector<QString>{"Internal", "DAW:mtc out", "Interface MIDI 1"}));
    // Index 2 is the third item: "Internal" is at 0 and "DAW:mtc out" at 1.
    box_.setCurrentIndex(2);
    EXPECT_EQ(box_.selected_port(), "Interface MIDI 1");
    // A refresh keeps the choice; a port that went away stays chosen and
    // listed, marked as not present.
    ports_ = {"Other"};
    // The chosen port is no longer offered, so it is kept after the listed ports with the "(not
    // present)" mark.
    box_.refresh_ports();
    EXPECT_EQ(box_.selected_port(), "Interface MIDI 1");
    EXPECT_EQ(items(box_),
              (std::vector<QString>{"Internal", "Other", "Interface MIDI 1 (not present)"}));
    // Once the port is back, the mark goes, and "Other", no longer listed, is dropped.
    ports_ = {"Interface MIDI 1"};
    box_.refresh_ports();
    EXPECT_EQ(items(box_), (std::vector<QString>{"Internal", "Interface MIDI 1"}));
}

TEST_F(SyncChoice, ARememberedPortIsSelectedEvenBeforeItIsListed) {
    // Nothing has been listed yet, so the port is added with the mark and made current.
    box_.set_selected_port("DAW:mtc out");
    EXPECT_EQ(box_.selected_port(), "DAW:mtc out");
    EXPECT_EQ(box_.currentText(), "DAW:mtc out (not present)");
    box_.set_selected_port(std::nullopt);
    EXPECT_EQ(box_.selected_port(), std::nullopt);
    EXPECT_EQ(box_.currentText(), "Internal");
}

TEST_F(SyncChoice, TheLauncherRemembersTheChoiceBesideTheSession) {
    test::TempDir dir;
    const fs::path user = dir / "user";
    // The settings file lives inside the user directory given to the launcher.
    const fs::path file = user / SETTINGS_FILE;
    {
        LauncherWindow w(user);
        SyncChoiceBox* box = w.sync_choice();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(w.sync_port(), std::nullopt);
        box->set_selected_port("DAW:mtc out");
        // The test emits activated as a user's pick would, then expects the port in the file.
        emit box->activated(box->currentIndex());
        EXPECT_EQ(read_user_sync_port(file), "DAW:mtc out");
        // Saving the session keeps the choice.
        ASSERT_TRUE(write_user_settings(file, dir.path(), std::nullopt, nullptr));
        const auto saved = parse_json(test::slurp(file));
        ASSERT_TRUE(saved);
        EXPECT_EQ((*saved)["sync_mtc_port"], "DAW:mtc out");
        EXPECT_EQ((*saved)["last_midi_directory"], dir.path().string());
    }
    // A second window, built after the first is destroyed, reads the choice back from the file.
    LauncherWindow again(user);
    EXPECT_EQ(again.sync_port(), "DAW:mtc out");
    again.sync_choice()->set_selected_port(std::nullopt);
    // Item 0 is "Internal". The file then holds a JSON null, which is read back as nullopt.
    emit again.sync_choice()->activated(0);
    EXPECT_EQ(read_user_sync_port(file), std::nullopt);
    EXPECT_EQ((*parse_json(test::slurp(file)))["sync_mtc_port"], nullptr);
}

}  // namespace
}  // namespace tactline
