// Tactline: the launcher window and, from it, the player and the export.
#include <QApplication>

#include "app/launcher.h"
#include "app/user_settings.h"
#include "playback/portaudio_session.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Once for the process, on this thread; streams come and go per use.
    tactline::portaudio_initialise();
    // Resolved (and created) once, before the window exists.
    const std::filesystem::path user_data_dir = tactline::get_user_data_path();
    tactline::LauncherWindow window(user_data_dir);
    window.show();
    return app.exec();
}
