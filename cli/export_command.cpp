// `export PROJECT_DIR VIDEO OUT.mp4`: the launcher's export without a window,
// with the project's stored settings; nothing is written into the project.
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/progress_line.h"
#include "cli/project_input.h"
#include "cli/registry.h"
#include "export/video_exporter.h"
#include "export/video_source.h"
#include "model/cue_manager.h"
#include "model/json_io.h"
#include "model/log.h"
#include "model/settings.h"

namespace tactline::cli {
namespace fs = std::filesystem;

namespace {

constexpr const char* EXPORT_USAGE =
    "export PROJECT_DIR VIDEO OUT.mp4 [--quality draft|medium|high] [--from S] [--to S]";

// Set by SIGINT and SIGTERM: the export stops and removes what it wrote.
std::atomic<bool> interrupted{false};
// The signal handler only stores to this flag. Requiring it to be lock-free keeps that store
// usable from a handler.
static_assert(std::atomic<bool>::is_always_lock_free);

// C linkage, since the handler is passed to std::signal. It only sets the flag; the export polls
// it through controls.cancel.
extern "C" void on_interrupt(int) { interrupted.store(true); }

// Routes interruptions to the flag while it lives.
class InterruptGuard {
public:
    InterruptGuard() {
        // The flag is cleared first, so an interrupt from an earlier guard cannot cancel this
        // export.
        interrupted.store(false);
        // The previous handlers are kept so the destructor can restore them once the export is
        // over.
        old_int_ = std::signal(SIGINT, on_interrupt);
        old_term_ = std::signal(SIGTERM, on_interrupt);
    }
    ~InterruptGuard() {
        std::signal(SIGINT, old_int_);
        std::signal(SIGTERM, old_term_);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    void (*old_int_)(int) = nullptr;
    void (*old_term_)(int) = nullptr;
};

// Sends the log lines through the progress display while it lives.
class LogThroughProgress {
public:
    // set_log_sink returns the sink it replaces, and the destructor puts that one back. The lambda
    // holds `progress` by reference, so the guard must end before the ProgressLine does.
    explicit LogThroughProgress(ProgressLine& progress)
        : previous_(
              set_log_sink([&progress](const std::string& line) { progress.print_log(line); })) {}
    ~LogThroughProgress() { set_log_sink(previous_); }
    LogThroughProgress(const LogThroughProgress&) = delete;
    LogThroughProgress& operator=(const LogThroughProgress&) = delete;

private:
    LogSink previous_;
};

std::string quality_label(const std::optional<std::string>& text) {
    // An absent --quality means medium.
    if (!text || *text == "medium") return QUALITY_MEDIUM;
    if (*text == "draft") return QUALITY_DRAFT;
    if (*text == "high") return QUALITY_HIGH;
    throw UsageError("--quality must be draft, medium or high, not '" + *text + "'");
}

std::optional<double> seconds_option(const std::optional<std::string>& text, const char* name) {
    if (!text) return std::nullopt;
    const double value = parse_real(*text, name);
    // !(value >= 0.0) is true for NaN as well as negatives; isfinite then rejects infinity.
    if (!(value >= 0.0) || !std::isfinite(value)) {
        throw UsageError(std::string(name) + " must be 0 or more seconds");
    }
    return value;
}

int cmd_export(Args& args) {
    const std::string quality = quality_label(args.take_option("--quality"));
    ExportControls controls;
    controls.range.from_s = seconds_option(args.take_option("--from"), "--from");
    controls.range.to_s = seconds_option(args.take_option("--to"), "--to");
    const auto pos = args.positionals(3, EXPORT_USAGE);
    // Ordering is checked only when both ends are given. Equal values are rejected as an empty
    // range.
    if (controls.range.from_s && controls.range.to_s &&
        *controls.range.to_s <= *controls.range.from_s) {
        throw UsageError("--to must be later than --from");
    }

    const fs::path dir = project_directory(pos[0]);
    const fs::path video = pos[1];
    const fs::path out = pos[2];
    refuse_special_file(video.string(), "video");
    double video_duration = 0.0;
    {
        const auto source = VideoSource::open(video);
        if (!source) throw InputError("Cannot open video file: " + video.string());
        // A source that reports no frame rate leaves the duration at 0 rather than dividing by
        // zero.
        if (source->fps() > 0.0) {
            video_duration = static_cast<double>(source->frame_count()) / source->fps();
        }
    }
    const ojson project = load_project_file(dir);
    const ojson settings = merged_project_settings(default_settings(), project);
    Beatmap beatmap = project_beatmap(dir, project, video_duration);
    // When no cue can be placed on the video, the command stops with an error and exports nothing.
    if (beatmap.works.empty()) {
        throw InputError("no cue of '" + dir.string() + "' can be placed on the video");
    }
    // A section missing from the merged settings is passed as an empty object.
    auto section = [&settings](const char* name) {
        return settings.contains(name) ? settings[name] : ojson::object();
    };

    // Installed just before the export starts; the previous handlers come back when the command
    // returns or throws.
    InterruptGuard interrupt_guard;
    controls.cancel = &interrupted;
    ProgressLine progress(stderr);
    ExportOutcome outcome;
    {
        // Scoped inside this block so the log sink is restored before the outcome is reported;
        // `progress` is declared outside it, so it outlives the guard.
        LogThroughProgress log_guard(progress);
        progress.set_phase(EXPORT_PHASE_1, true);
        outcome = export_video_with_overlays(
            std::move(beatmap), video, out, section("overlay_states"), section("animation_params"),
            section("audio_params"), [&progress](int percent) { progress.set_percent(percent); },
            [&progress](const std::string& phase) { progress.set_phase(phase, false); }, quality,
            controls);
        // The progress line is finished while log lines still go through it.
        progress.finish();
    }
    // A cancelled export gets its own message instead of the exporter's error text.
    if (outcome.status == ExportStatus::cancelled) throw InputError("export cancelled");
    if (!outcome.succeeded()) throw InputError(outcome.error);

    ojson doc;
    doc["out"] = fs::absolute(out).string();
    const std::string text = dump_json(doc);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return EXIT_OK;
}

const CommandRegistrar export_command{
    "export", EXPORT_USAGE, cmd_export,
    "Export the video with every overlay burnt in and the click mixed into its soundtrack."};

}  // namespace
}  // namespace tactline::cli
