#pragma once
// The application object of a widget test: one per test program, on Qt's
// offscreen platform, made on first use. Header-only, so the test support
// library itself needs no Qt.
#include <QApplication>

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

}  // namespace tactline::test
