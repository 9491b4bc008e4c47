#pragma once
// The Qt side of a widget test: the application object (one per test
// program, on Qt's offscreen platform, made on first use), a home of the
// program's own, and a bounded wait that keeps the event loop turning.
// Header-only, so the test support library itself needs no Qt.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "support/test_support.h"

namespace tactline::test {

inline QApplication& offscreen_app() {
    static int argc = 1;
    static char name[] = "tactline_test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// Gives the test program a HOME and an XDG data home in a temporary
// directory before the application object is made, so that no test reads
// or writes the user's real settings. Register once per program:
//   ::testing::AddGlobalTestEnvironment(new test::TemporaryHome);
class TemporaryHome : public ::testing::Environment {
public:
    // `software_gl`: the program also draws with OpenGL (SDL under Xvfb),
    // always through Mesa's software path.
    explicit TemporaryHome(bool software_gl = false) : software_gl_(software_gl) {}

    void SetUp() override {
        if (software_gl_) qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
        home_ = std::make_unique<TempDir>();
        qputenv("HOME", QByteArray::fromStdString(home_->path().string()));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home_->path() / "data").string()));
        offscreen_app();
    }
    void TearDown() override { home_.reset(); }

    static const std::filesystem::path& home() { return home_->path(); }

private:
    bool software_gl_;
    static inline std::unique_ptr<TempDir> home_;
};

// `wait_until` with the event loop running between polls (queued signals,
// timers and worker results arrive meanwhile).
inline ::testing::AssertionResult qt_wait_until(
    const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    return wait_until(done, limit, [] { QTest::qWait(10); });
}

}  // namespace tactline::test
