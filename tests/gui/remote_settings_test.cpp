// The "Remote Control" group of the preferences: it shows the user's remote
// settings, every change is stored in the user settings file (never in the
// project), and a new session shows what was stored.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QSpinBox>
#include <cstdlib>
#include <filesystem>

#include "app/launcher.h"
#include "app/user_settings.h"
#include "model/json_io.h"
#include "support/qt_app.h"
#include "support/test_support.h"
#include "windows/preferences_window.h"
#include "windows/remote_settings_group.h"

namespace tactline {
namespace {

namespace fs = std::filesystem;

QApplication& app() { return test::offscreen_app(); }

template <class T>
T* child(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

TEST(RemoteSettingsGroup, ChangesAreStoredForTheUserAndShownNextSession) {
    app();
    test::TempDir dir;
    const fs::path user = dir / "user";
    const fs::path file = user / SETTINGS_FILE;
    {
        LauncherWindow w(user);
        w.open_preferences_window();
        RemoteSettingsGroup* group = w.preferences_window()->remote_group();
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->settings(), RemoteSettings{});
        auto* port = child<QSpinBox>(group, "osc_port");
        auto* listen_all = child<QCheckBox>(group, "osc_listen_all");
        // Off by default: nothing to set until it is turned on.
        EXPECT_FALSE(port->isEnabled());
        EXPECT_FALSE(listen_all->isEnabled());

        child<QCheckBox>(group, "osc_enabled")->setChecked(true);
        EXPECT_TRUE(port->isEnabled());
        port->setValue(9123);
        child<QSpinBox>(group, "mmc_device_id")->setValue(0x10);
        const RemoteSettings stored = read_user_remote_settings(file);
        EXPECT_TRUE(stored.osc_enabled);
        EXPECT_EQ(stored.osc_port, 9123);
        EXPECT_FALSE(stored.osc_listen_all);
        EXPECT_EQ(stored.mmc_device_id, 0x10);
        // The project's record knows nothing of it.
        EXPECT_FALSE(w.settings().contains("remote"));

        listen_all->setChecked(true);
        EXPECT_TRUE(read_user_remote_settings(file).osc_listen_all);
        // A picture for the documentation when asked for one.
        if (const char* shots = std::getenv("TACTLINE_SCREENSHOT_DIR")) {
            PreferencesWindow* prefs = w.preferences_window();
            prefs->resize(prefs->sizeHint().expandedTo(QSize(1500, 0)));
            prefs->grab().save(
                QString::fromStdString((fs::path(shots) / "remote_settings.png").string()));
        }
        // The session's own keys stay beside it.
        ASSERT_TRUE(write_user_settings(file, dir.path(), std::nullopt, nullptr));
        EXPECT_TRUE(read_user_remote_settings(file).osc_enabled);
    }
    LauncherWindow again(user);
    again.open_preferences_window();
    RemoteSettings expected;
    expected.osc_enabled = true;
    expected.osc_port = 9123;
    expected.osc_listen_all = true;
    expected.mmc_device_id = 0x10;
    EXPECT_EQ(again.preferences_window()->remote_group()->settings(), expected);
}

}  // namespace
}  // namespace tactline
