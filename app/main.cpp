// Tactline: the launcher window and, from it, the player and the export.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "app/launcher.h"
#include "app/user_settings.h"
#include "model/version.h"

namespace {

constexpr const char* HELP_TEXT =
    "usage: tactline [--help | --version]\n"
    "Opens the Tactline launcher: pick a project directory of MIDI files (one per cue) and a\n"
    "video, edit the cue list and markers, then launch the player or export a video with the\n"
    "overlays and the click. The last session is restored from the user settings file.\n"
    "The headless front end is tactline-cli (tactline-cli --help).\n";

}  // namespace
#include "playback/portaudio_session.h"

int main(int argc, char** argv) {
    // Answered before Qt starts, so they work without a display.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(HELP_TEXT, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tactline %s\n", tactline::version());
        return 0;
    }
    QApplication app(argc, argv);
    // Once for the process, on this thread; streams come and go per use.
    tactline::portaudio_initialise();
    // Resolved (and created) once, before the window exists.
    const std::filesystem::path user_data_dir = tactline::get_user_data_path();
    tactline::LauncherWindow window(user_data_dir);
    window.show();
    return app.exec();
}
