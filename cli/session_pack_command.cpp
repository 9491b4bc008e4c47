// `session-pack PROJECT_DIR --out DIR`: the cue sheet, hits, click stems and
// tempo maps a scoring stage is handed, written as one folder.
#include <QGuiApplication>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/progress_line.h"
#include "cli/project_input.h"
#include "cli/registry.h"
#include "export/pdf/cuesheet_pdf.h"
#include "export/session_pack.h"
#include "model/json_io.h"
#include "model/text_utils.h"

namespace tactline::cli {
namespace fs = std::filesystem;

namespace {

constexpr const char* SESSION_PACK_USAGE =
    "session-pack PROJECT_DIR --out DIR [--video-duration S] [--formats csv,html,pdf] "
    "[--cue NAME]... [--stem-rate 44100|48000|96000] [--stem-bits 16|24|32f] [--preroll S] "
    "[--force]";

// Any --formats value first turns all three formats off, so "--formats pdf" writes only the PDF.
// Each name is trimmed, so "csv, pdf" is accepted. An absent option keeps SessionPackOptions' own
// defaults.
void read_formats(const std::optional<std::string>& text, SessionPackOptions& options) {
    if (!text) return;
    options.csv = options.html = options.pdf = false;
    for (std::string_view part : split_text(*text, ',')) {
        const std::string name = std::string(trim_blanks(part));
        if (name == "csv") {
            options.csv = true;
        } else if (name == "html") {
            options.html = true;
        } else if (name == "pdf") {
            options.pdf = true;
        } else {
            throw UsageError("--formats takes csv, html and pdf, not '" + name + "'");
        }
    }
}

// Qt lays out the PDF's text; without a display it draws offscreen.
std::unique_ptr<QGuiApplication> pdf_application() {
    // When an application object already exists, it is used and nothing is returned, so the caller
    // only ever owns an application that it created here.
    if (QGuiApplication::instance()) return nullptr;
    // A platform the user set is kept; only an unset or empty QT_QPA_PLATFORM becomes offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt requires argc and argv to stay valid for the application's whole life, hence static
    // storage.
    static int argc = 1;
    static char name[] = "tactline-cli";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
}

int cmd_session_pack(Args& args) {
    const auto out_text = args.take_option("--out");
    const auto video_duration_text = args.take_option("--video-duration");
    const auto formats_text = args.take_option("--formats");
    const auto rate_text = args.take_option("--stem-rate");
    const auto bits_text = args.take_option("--stem-bits");
    const auto preroll_text = args.take_option("--preroll");
    std::vector<std::string> only;
    while (auto cue = args.take_option("--cue")) only.push_back(*cue);
    SessionPackOptions options;
    options.force = args.take_flag("--force");
    const auto pos = args.positionals(1, SESSION_PACK_USAGE);
    // --out has no default, and an empty value is refused with the full synopsis.
    if (!out_text || out_text->empty())
        throw UsageError(std::string("usage: ") + SESSION_PACK_USAGE);
    read_formats(formats_text, options);
    if (rate_text) {
        const long long rate = parse_integer(*rate_text, "--stem-rate");
        if (rate != 44100 && rate != 48000 && rate != 96000) {
            throw UsageError("--stem-rate must be 44100, 48000 or 96000");
        }
        options.stem_rate = static_cast<int>(rate);
    }
    if (bits_text) {
        const auto format = parse_stem_bits(*bits_text);
        if (!format) throw UsageError("--stem-bits must be 16, 24 or 32f");
        options.stem_format = *format;
    }
    if (preroll_text) {
        options.preroll_s = parse_real(*preroll_text, "--preroll");
        // Written as !(x >= 0) so that a NaN, if one is parsed, fails along with negatives; 60
        // seconds is the largest value accepted.
        if (!(options.preroll_s >= 0.0) || options.preroll_s > 60.0) {
            throw UsageError("--preroll must be between 0 and 60 seconds");
        }
    }
    std::optional<double> video_duration;
    if (video_duration_text) {
        video_duration = parse_real(*video_duration_text, "--video-duration");
        // Refuses negatives, NaN and infinity; 0 is allowed and is passed on like any other
        // duration.
        if (!(*video_duration >= 0.0) || !std::isfinite(*video_duration)) {
            throw UsageError("--video-duration must be 0 or more seconds");
        }
    }

    const fs::path dir = project_directory(pos[0]);
    const ojson project = load_project_file(dir);
    const SessionPack pack = build_session_pack(dir, project, video_duration, only);
    // An empty pack after --cue filtering means no name matched; only the first requested name is
    // quoted in the error, even when several were given.
    if (!only.empty() && pack.cues.empty()) {
        throw InputError("no cue of '" + dir.string() + "' is named " + only.front());
    }

    // The application outlives write_session_pack, whose PDF rendering needs it, and is destroyed
    // when the function returns; without pdf none is created.
    std::unique_ptr<QGuiApplication> application;
    if (options.pdf) {
        application = pdf_application();
        options.render_pdf = render_cuesheet_pdf;
    }
    ProgressLine progress(stderr);
    // The callback holds a reference to progress, which stays in scope for the whole
    // write_session_pack call; every report is shown as a measured phase.
    options.progress = [&progress](const std::string& what, int percent) {
        progress.set_phase("Session pack: " + what, true);
        progress.set_percent(percent);
    };
    const SessionPackResult result = write_session_pack(pack, *out_text, options);
    // finish runs before the error is thrown, so the error message starts on a fresh line instead
    // of after the bar.
    progress.finish();
    if (!result.ok) throw InputError(result.error);

    ojson doc;
    // Resolved against the current directory without touching the disk: "out/./pack" becomes an
    // absolute path ending in "out/pack".
    doc["out"] = fs::absolute(*out_text).lexically_normal().string();
    doc["cues"] = pack.cues.size();
    doc["written"] = result.written;
    doc["not_analysed"] = result.not_analysed;
    print_document(doc);
    return EXIT_OK;
}

const CommandRegistrar session_pack_command{
    "session-pack", SESSION_PACK_USAGE, cmd_session_pack,
    "Write the session pack: cue sheet (CSV, HTML, PDF), hits, Broadcast WAV click stems and "
    "tempo-map MIDI files."};

}  // namespace
}  // namespace tactline::cli
