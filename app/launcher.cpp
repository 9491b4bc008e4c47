/*
 * The launcher window holds the open project (a folder of MIDI files plus cues.json), the chosen
 * video with its soundtrack cache, and the settings record it shares by reference with the
 * embedded sequence editor. Choosing a video starts an AudioCacheWorker. Its end measures the
 * video and may open a waiting project. Opening a project starts a file watcher, whose queued
 * events a timer drains, and a MidiAnalysisWorker, whose result fills the inspector cache.
 * cues.json is re-read before writes; while it cannot be read, a banner shows and project writes
 * stop.
 */
#include "app/launcher.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>

#include "app/about_window.h"
#include "app/audio_cache_worker.h"
#include "app/export_launch.h"
#include "app/midi_analysis_worker.h"
#include "app/player_launch.h"
#include "app/qt_paths.h"
#include "app/session_pack_launch.h"
#include "app/spotting_import_launch.h"
#include "app/sync_choice.h"
#include "app/user_settings.h"
#include "editor/sequence_editor.h"
#include "editor/sequence_rules.h"
#include "media/video_decoder.h"
#include "model/atomic_file.h"
#include "model/cue_manager.h"
#include "model/interprete_midi.h"
#include "model/log.h"
#include "model/project_file.h"
#include "model/settings.h"
#include "model/text_utils.h"
#include "model/time_utils.h"
#include "windows/preferences_window.h"
#include "windows/remote_settings_group.h"

namespace tactline {
namespace fs = std::filesystem;

namespace {

// Empty paths are refused before the file system is asked. The error_code overload turns a failed
// query into false instead of an exception.
bool is_existing_file(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

bool is_existing_directory(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// The name is escaped because the labels it goes into render rich text; a file named "a<b>.mov"
// would otherwise be read as markup.
QString escaped_name(const fs::path& path) {
    return to_qstring(last_component(path)).toHtmlEscaped();
}

// How often, in milliseconds, the queued watcher events are drained on the GUI thread.
constexpr int PROJECT_EVENTS_INTERVAL_MS = 500;
// Measured rates carry rounding (29.97 is 30000/1001).
constexpr double FRAME_RATE_TOLERANCE = 0.001;
constexpr double MONITOR_JOIN_TIMEOUT_S = 1.0;

// These are the maps that with_changed_settings merges and same_settings_maps compares key by key.
const char* const RECORD_MAPS[] = {"overlay_states", "animation_params", "audio_params"};

// `current` with the user's change made again on it: every key of the three
// maps whose value differs between `before` and `after` takes its value from
// `after`. `current`'s frame rate stays.
ojson with_changed_settings(const ojson& current, const ojson& before, const ojson& after) {
    // A non-object `current` is replaced rather than merged, so the result is an object whatever
    // the input.
    ojson result = current.is_object() ? current : ojson::object();
    if (!after.is_object()) return result;
    for (const char* map : RECORD_MAPS) {
        auto wanted = after.find(map);
        if (wanted == after.end() || !wanted->is_object()) continue;
        const ojson* old_map = nullptr;
        if (before.is_object()) {
            auto it = before.find(map);
            if (it != before.end() && it->is_object()) old_map = &*it;
        }
        // operator[] creates the map when `current` lacks it, and a non-object value in its place
        // is replaced wholesale.
        ojson& target = result[map];
        if (!target.is_object()) target = ojson::object();
        for (const auto& [key, value] : wanted->items()) {
            // Example: before {a:1,b:2}, after {a:1,b:3}, current {a:5,b:2}. b changed, so it
            // becomes 3; a did not, so it keeps the disk's 5.
            const bool changed = !old_map || !old_map->contains(key) || old_map->at(key) != value;
            if (changed) target[key] = value;
        }
    }
    // The timecode's counting is a project key beside the maps.
    for (const char* key : {"timecode_counting", "drop_frame"}) {
        auto wanted = after.find(key);
        if (wanted == after.end()) continue;
        // Same rule as for the map keys: a key the user did not change keeps the value in
        // `current`.
        const bool changed =
            !before.is_object() || !before.contains(key) || before.at(key) != *wanted;
        if (changed) result[key] = *wanted;
    }
    return result;
}

// Whether two records hold the same three maps.
bool same_settings_maps(const ojson& a, const ojson& b) {
    for (const char* map : RECORD_MAPS) {
        // A null json stands in for an absent map, so a missing map on one side and an explicit
        // null on the other compare equal.
        const ojson none;
        const auto ia = a.is_object() ? a.find(map) : a.end();
        const auto ib = b.is_object() ? b.find(map) : b.end();
        const ojson& va = a.is_object() && ia != a.end() ? *ia : none;
        const ojson& vb = b.is_object() && ib != b.end() ? *ib : none;
        if (va != vb) return false;
    }
    return true;
}

}  // namespace

LauncherWindow::LauncherWindow(fs::path user_data_dir, QWidget* parent)
    : QMainWindow(parent), user_data_dir_(std::move(user_data_dir)) {
    setWindowTitle("Tactline - Sequence Launcher");
    setGeometry(100, 100, 1400, 800);

    // SDL is set up before anything else, so a failed video init is logged before the window is
    // built.
    _init_sdl();

    settings_ = default_settings();
    // default_settings_ stays the untouched defaults that project files are merged onto.
    default_settings_ = settings_;

    // Both launch helpers are created before _build_ui, which connects buttons to them.
    player_launch_ = new PlayerLaunch(*this);
    export_launch_ = new ExportLaunch(*this);
    _build_ui();

    project_monitor_timer_ = new QTimer(this);
    project_monitor_timer_->setInterval(PROJECT_EVENTS_INTERVAL_MS);
    connect(project_monitor_timer_, &QTimer::timeout, this,
            &LauncherWindow::_process_project_events);

    // The filter is installed on the whole application, so eventFilter sees space key events for
    // every widget before the widget handles them.
    QCoreApplication::instance()->installEventFilter(this);
    // This runs once the event loop starts, after construction has finished.
    QTimer::singleShot(0, this, &LauncherWindow::_load_last_session_on_startup);
}

LauncherWindow::~LauncherWindow() {
    // _shutdown returns at once if closeEvent has already run it.
    _shutdown();
    // The editor holds references to the settings record and the analysis
    // cache, which are members: it goes before they do.
    delete sequence_editor_;
    sequence_editor_ = nullptr;
}

void LauncherWindow::_init_sdl() {
    // SDL's own SIGINT/SIGTERM handlers would turn a Ctrl-C into an SDL event
    // that nobody polls while no player runs.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        // Without a display SDL cannot start; the launcher stays usable and
        // the player reports its own window error when launched.
        log(std::string("❌ Fatal Error: Could not initialize SDL Video: ") + SDL_GetError());
        log("   -> Continuing without SDL video; the player window cannot be opened.");
    } else {
        sdl_video_initialized_ = true;
        log("✅ SDL Subsystems Initialized.");
    }
    // A failed TTF_Init is only logged; _shutdown calls TTF_Quit only when TTF_WasInit reports it.
    if (TTF_Init() < 0) {
        log(std::string("❌ Could not initialize SDL_ttf: ") + TTF_GetError());
    }
}

void LauncherWindow::_build_ui() {
    auto* central = new QWidget(this);
    auto* main_layout = new QVBoxLayout(central);
    main_layout->setSpacing(10);
    main_layout->setContentsMargins(15, 15, 15, 15);

    auto* file_group = new QGroupBox("File Configuration");
    auto* grid = new QGridLayout(file_group);
    auto* directory_button = new QPushButton("Select Project Directory");
    auto* video_button = new QPushButton("Select Video File");
    directory_label_ = new QLabel("<i>No directory selected.</i>");
    video_label_ = new QLabel("<i>No video file selected.</i>");
    // Both labels render rich text, so file names put into them go through escaped_name.
    for (QLabel* label : {directory_label_, video_label_}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        label->setTextFormat(Qt::RichText);
    }
    grid->addWidget(directory_button, 0, 0);
    grid->addWidget(video_button, 0, 1);
    grid->addWidget(directory_label_, 1, 0);
    grid->addWidget(video_label_, 1, 1);
    video_timecode_row_ = new QWidget;
    auto* timecode_row = new QHBoxLayout(video_timecode_row_);
    timecode_row->setContentsMargins(0, 0, 0, 0);
    video_timecode_label_ = new QLabel;
    video_timecode_label_->setObjectName("video_timecode_label");
    video_timecode_label_->setWordWrap(true);
    use_video_timecode_button_ = new QPushButton("Use the video's timecode");
    use_video_timecode_button_->setObjectName("use_video_timecode_button");
    timecode_row->addWidget(video_timecode_label_, 1);
    timecode_row->addWidget(use_video_timecode_button_);
    // The row stays hidden until _show_video_timecode_offer has an offer to show.
    video_timecode_row_->setVisible(false);
    grid->addWidget(video_timecode_row_, 2, 1);
    connect(use_video_timecode_button_, &QPushButton::clicked, this,
            &LauncherWindow::use_video_timecode);
    main_layout->addWidget(file_group);
    connect(directory_button, &QPushButton::clicked, this, &LauncherWindow::select_midi_directory);
    connect(video_button, &QPushButton::clicked, this, &LauncherWindow::select_video_file);

    project_file_banner_ = new QWidget;
    project_file_banner_->setObjectName("project_file_banner");
    project_file_banner_->setStyleSheet(
        "#project_file_banner { color: #D8000C; background-color: #FFBABA; border: 1px solid "
        "#D8000C; border-radius: 3px; }");
    auto* banner_layout = new QHBoxLayout(project_file_banner_);
    banner_layout->setContentsMargins(8, 6, 8, 6);
    project_file_banner_label_ = new QLabel;
    project_file_banner_label_->setObjectName("project_file_banner_label");
    project_file_banner_label_->setWordWrap(true);
    // Plain text, because the problem string shown here is not HTML-escaped.
    project_file_banner_label_->setTextFormat(Qt::PlainText);
    project_file_banner_label_->setStyleSheet("color: #D8000C; font-weight: bold;");
    restore_button_ = new QPushButton("Restore");
    restore_button_->setObjectName("restore_button");
    restore_button_->setToolTip("Write back the last version of cues.json that could be read.");
    banner_layout->addWidget(project_file_banner_label_, 1);
    banner_layout->addWidget(restore_button_);
    // _show_project_file_problem shows the banner, and _reconcile_project_file hides it once
    // cues.json reads cleanly again.
    project_file_banner_->setVisible(false);
    main_layout->addWidget(project_file_banner_);
    connect(restore_button_, &QPushButton::clicked, this,
            &LauncherWindow::restore_last_good_project_file);

    sequence_editor_ =
        new SequenceEditorWindow(QString(), settings_, midi_inspectors_cache_, 0.0, this);
    // The editor's write guard is _reconcile_project_file(false). It returns false while cues.json
    // cannot be read and never starts an analysis from inside an edit.
    sequence_editor_->set_write_guard([this] { return _reconcile_project_file(false); });
    connect(sequence_editor_, &SequenceEditorWindow::data_saved, this,
            &LauncherWindow::on_sequence_data_saved);
    connect(sequence_editor_, &SequenceEditorWindow::midi_file_updated, this,
            &LauncherWindow::on_midi_file_updated);
    main_layout->addWidget(sequence_editor_);

    main_layout->addStretch();

    auto* actions = new QHBoxLayout;
    preferences_button_ = new QPushButton("Style and Audio Preferences...");
    preferences_button_->setToolTip("Open animation, style, and audio settings.");
    about_button_ = new QPushButton("Help / About");
    about_button_->setToolTip("Show application credits and contact information.");
    export_button_ = new QPushButton("Export Video");
    // Export and launch start disabled; check_if_ready enables them once a project, its analyses,
    // the video and its soundtrack are all present.
    export_button_->setEnabled(false);
    navigate_button_ = new QPushButton("Navigate Measures");
    navigate_button_->setToolTip(
        "Open a navigator to jump to any measure while the player is running.");
    navigate_button_->setEnabled(false);
    launch_button_ = new QPushButton("Launch Player");
    launch_button_->setStyleSheet("font-weight: bold; font-size: 14px; padding: 8px;");
    launch_button_->setEnabled(false);
    actions->addWidget(preferences_button_);
    actions->addWidget(about_button_);
    actions->addStretch();
    // The directory getters return nullopt until analyses exist, so packing or importing from an
    // unanalysed project has no directory to use.
    session_pack_launch_ = new SessionPackLaunch(
        this, [this] { return midi_inspectors_cache_.empty() ? std::nullopt : midi_directory_; },
        [this] { return video_duration_s_; });
    spotting_import_launch_ = new SpottingImportLaunch(
        this, sequence_editor_,
        [this] { return midi_inspectors_cache_.empty() ? std::nullopt : midi_directory_; },
        [this] { return video_duration_s_; },
        [this](const std::string& file) -> std::shared_ptr<const MidiInspector> {
            auto it = midi_inspectors_cache_.find(file);
            return it == midi_inspectors_cache_.end() ? nullptr : it->second;
        });
    actions->addWidget(spotting_import_launch_->button());
    actions->addWidget(session_pack_launch_->button());
    actions->addWidget(export_button_);
    actions->addWidget(navigate_button_);
    actions->addWidget(new QLabel("Sync:"));
    sync_choice_ = new SyncChoiceBox();
    actions->addWidget(sync_choice_);
    actions->addWidget(launch_button_);
    main_layout->addLayout(actions);
    main_layout->addWidget(session_pack_launch_->progress_line());
    connect(about_button_, &QPushButton::clicked, this, &LauncherWindow::open_about_window);
    connect(preferences_button_, &QPushButton::clicked, this,
            &LauncherWindow::open_preferences_window);
    connect(launch_button_, &QPushButton::clicked, player_launch_,
            &PlayerLaunch::run_and_launch_player);
    connect(navigate_button_, &QPushButton::clicked, player_launch_,
            &PlayerLaunch::open_measure_navigator);
    // The sync port is a per-user setting kept in the user settings file, not in the project.
    sync_choice_->set_selected_port(read_user_sync_port(user_settings_file()));
    // activated fires only on a user's choice, so the set_selected_port call above does not write
    // the file back.
    connect(sync_choice_, &QComboBox::activated, this, [this] {
        std::string error;
        if (!write_user_sync_port(user_settings_file(), sync_choice_->selected_port(), &error)) {
            log(std::string("❌ Error saving settings to ") + SETTINGS_FILE + ": " + error);
        }
    });
    connect(export_button_, &QPushButton::clicked, export_launch_, &ExportLaunch::export_video);

    setCentralWidget(central);
}

fs::path LauncherWindow::user_settings_file() const { return user_data_dir_ / SETTINGS_FILE; }

std::optional<std::string> LauncherWindow::sync_port() const {
    return sync_choice_->selected_port();
}

// ---------------------------------------------------------------- session

void LauncherWindow::select_midi_directory() {
    const QString start = midi_directory_ ? to_qstring(*midi_directory_) : QString();
    const QString chosen =
        QFileDialog::getExistingDirectory(this, "Select Directory with Cues", start);
    // A cancelled directory dialog returns an empty string, and the open project stays.
    if (!chosen.isEmpty()) _initialize_project(to_path(chosen));
}

void LauncherWindow::_initialize_project(const fs::path& directory) {
    // The switch is refused when the user keeps a running player.
    if (!_confirm_stop_player("project")) return;
    log("🚀 Initializing project directory: " + directory.string());

    // The watcher and timer stop first, so nothing new is pushed or drained while the queue is
    // cleared and the directory changes.
    _stop_midi_monitor();
    project_monitor_timer_->stop();
    // What the previous project's watcher saw names files of that project.
    project_events_queue_->clear();

    midi_directory_ = directory;
    directory_label_->setText("<b>Directory:</b> " + escaped_name(directory));

    // The aspect ratio is taken from the video already chosen, if there is one.
    _update_aspect_ratio_from_video();

    // The callback captures the queue handle by value, not `this`. The watcher pushes into the
    // queue, and _process_project_events drains it on the GUI thread.
    midi_monitor_ = std::make_unique<MidiFileMonitor>(
        directory,
        [queue = project_events_queue_](ProjectEvent event) { queue->push(std::move(event)); });
    midi_monitor_->start();
    project_monitor_timer_->start();

    // Per-project state is reset before the new file is read.
    recheck_until_.clear();
    project_file_problem_.reset();
    last_good_project_bytes_.reset();
    project_file_banner_->setVisible(false);
    const ProjectFileRead disk = read_project_file(directory);
    // A missing cues.json marks a fresh project.
    const bool fresh_project = disk.kind == ProjectFileRead::missing;
    // The bytes of a readable file are kept so Restore can write them back later.
    if (disk.kind == ProjectFileRead::ok) last_good_project_bytes_ = disk.bytes;
    _load_project_settings(settings_, default_settings_, directory);
    if (fresh_project && video_frame_rate_) {
        // A new project is made for the video that is loaded: it takes its
        // rate, and the start timecode the video carries as its origin.
        settings_["frame_rate"] = *video_frame_rate_;
        if (video_start_timecode_) {
            take_video_start_timecode(settings_, video_start_timecode_->text);
            log("🕒 [Launcher] The new project takes the video's start timecode " +
                video_start_timecode_->text + " as its origin.");
        }
        // The fresh project is written at once, so its file carries the video's rate.
        _save_project_settings(settings_, midi_directory_);
    }
    // loaded_settings_ records what the file held; _reconcile_project_file compares the disk
    // against it to detect outside changes.
    loaded_settings_ = settings_;
    _show_frame_rate_mismatch(true);
    _show_video_timecode_offer();
    if (preferences_window_ && preferences_window_->isVisible()) {
        preferences_window_->update_view(settings_);
    }
    sequence_editor_->on_settings_updated(settings_);

    // The last session now names this directory.
    _save_settings();
    if (disk.kind == ProjectFileRead::broken) {
        // Nothing of it can be shown or kept in step until the user fixes it.
        _show_project_file_problem(disk.problem);
        midi_inspectors_cache_.clear();
        sequence_editor_->on_analysis_complete(to_qstring(directory), midi_inspectors_cache_);
        sequence_editor_->show_empty_state("cues.json cannot be read.");
        check_if_ready();
        return;
    }
    // The analysis result, not this function, fills the editor and enables launching.
    start_midi_analysis();
}

void LauncherWindow::_update_aspect_ratio_from_video() {
    if (!video_path_) return;
    try {
        if (const std::optional<VideoProbe> probe = probe_video(*video_path_)) {
            // A probe with no height leaves the previous ratio in place.
            if (probe->height > 0) video_aspect_ratio_ = probe->display_aspect();
        }
    } catch (const std::exception& e) {
        log(std::string("⚠️ Could not get video aspect ratio: ") + e.what());
    }
}

void LauncherWindow::start_midi_analysis() {
    if (analysis_worker_) {
        log("⚠️ [Launcher] Analysis already in progress. Ignoring new request.");
        return;
    }
    // Nothing is analysed without a project or while cues.json cannot be read.
    if (!midi_directory_ || project_file_problem_) return;

    log("🔄 [Launcher] Synchronizing cues.json with MIDI directory...");
    // Synchronising may add cues for new MIDI files. Only the cue list in the first element of its
    // result is used here.
    const ojson cues = cue_list(synchronize_cues_with_directory(*midi_directory_).first);
    if (cues.empty()) {
        // Nothing of a previous project may stay active: no analyses, no
        // launch, and the editor bound to this (empty) directory.
        midi_inspectors_cache_.clear();
        sequence_editor_->on_analysis_complete(to_qstring(*midi_directory_),
                                               midi_inspectors_cache_);
        sequence_editor_->show_empty_state("No MIDI files found in the directory.");
        check_if_ready();
        return;
    }

    // Launch stays disabled until the result arrives and check_if_ready runs again.
    launch_button_->setEnabled(false);
    sequence_editor_->show_loading_state();

    // The worker keeps its own directory, which on_midi_analysis_complete compares with the open
    // project when the result arrives.
    auto* worker = new MidiAnalysisWorker(*midi_directory_, cues);
    analysis_worker_ = worker;
    connect(worker, &MidiAnalysisWorker::finished, this,
            &LauncherWindow::on_midi_analysis_complete);
    // Deleted once its thread has really ended, not when the result is out.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // Slots on the same receiver run in connection order. The directory check in
    // on_midi_analysis_complete still sees the worker; only then is the reference cleared and a
    // pending reanalysis started.
    connect(worker, &MidiAnalysisWorker::finished, this,
            &LauncherWindow::_clear_analysis_worker_ref);
    worker->start();
}

void LauncherWindow::on_midi_analysis_complete(const InspectorCache& inspectors) {
    if (analysis_worker_ && midi_directory_ && analysis_worker_->directory() != *midi_directory_) {
        // Another project was opened while this one was analysed: its result
        // belongs to no open project.
        log("⚠️ [Launcher] Discarding the analysis of " +
            analysis_worker_->directory().string() + "; analysing " + midi_directory_->string() +
            " instead.");
        // With this flag set, _clear_analysis_worker_ref starts the open project's analysis right
        // after this one ends.
        reanalyse_after_current_ = true;
        return;
    }
    // The cache takes the result's entries; both share the same inspector objects.
    midi_inspectors_cache_ = inspectors;
    sequence_editor_->on_analysis_complete(
        midi_directory_ ? to_qstring(*midi_directory_) : QString(), midi_inspectors_cache_);
    check_if_ready();
    reload_sequence_and_overlays();
}

void LauncherWindow::_clear_analysis_worker_ref() {
    analysis_worker_ = nullptr;
    if (reanalyse_after_current_) {
        reanalyse_after_current_ = false;
        start_midi_analysis();
    }
}

void LauncherWindow::on_sequence_data_saved() { reload_sequence_and_overlays(); }

void LauncherWindow::on_midi_file_updated(const QString& file_name) {
    const std::string name = file_name.toStdString();
    log("🔥 [Launcher] MIDI file updated: " + name + ". Invalidating cache and reloading.");
    if (!midi_directory_) return;
    // The new inspector replaces the cached one only after analyze() succeeds, so a file that
    // fails to analyse keeps its previous analysis.
    auto inspector = std::make_shared<MidiInspector>(*midi_directory_ / to_path(file_name));
    bool analysed = false;
    try {
        analysed = inspector->analyze();
    } catch (const std::exception& e) {
        log("❌ [Launcher] Re-analysis of " + name + " failed: " + e.what());
    }
    if (!analysed) {
        log("❌ [Launcher] Failed to re-analyze " + name + " for live update.");
        return;
    }
    midi_inspectors_cache_[name] = inspector;
    // The editor's own caches take the same inspector before its views are redrawn.
    sequence_editor_->update_caches_for_file(name, inspector);
    log("   -> Forcing full UI refresh in Sequence Editor.");
    sequence_editor_->refresh_all_views();
    reload_sequence_and_overlays();
}

namespace {

// How long a file named by an event is looked at again: longer than the
// watcher's duplicate window, which hides a second save inside it.
constexpr std::chrono::milliseconds RECHECK_WINDOW{1200};

}  // namespace

void LauncherWindow::_process_project_events() {
    std::vector<std::string> names;
    // `names` keeps the first-seen order without duplicates.
    auto note = [&names](const std::string& name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    const auto now = std::chrono::steady_clock::now();
    while (std::optional<ProjectEvent> event = project_events_queue_->try_pop()) {
        // Events that arrive with no project open are drained and dropped.
        if (!midi_directory_) continue;
        _log_project_event(*event);
        const std::string name = event->path.filename().string();
        note(name);
        // Each event restarts its file's window. Example: an event at 0 s sets the window to 1.2
        // s; the ticks at 0.5 and 1.0 s look at the file again, and the tick at 1.5 s drops it.
        recheck_until_[name] = now + RECHECK_WINDOW;
    }
    for (auto it = recheck_until_.begin(); it != recheck_until_.end();) {
        // Expired entries are removed; live ones are checked again even without a new event.
        if (it->second < now) {
            it = recheck_until_.erase(it);
        } else {
            note(it->first);
            ++it;
        }
    }
    if (!midi_directory_ || names.empty()) return;
    try {
        // The cue list first: a MIDI file's cue is looked up in it.
        if (std::find(names.begin(), names.end(), CUES_FILENAME) != names.end()) {
            _reconcile_project_file();
        }
        // A broken cues.json halts MIDI handling until the file reads again.
        if (project_file_problem_) return;
        bool analyse = false;
        for (const std::string& name : names) {
            // The call comes before `|| analyse`, so every name is reconciled even after an
            // earlier one asked for analysis.
            if (name != CUES_FILENAME) analyse = _reconcile_midi_file(name) || analyse;
        }
        if (analyse) {
            if (analysis_in_progress()) {
                // The running analysis may have read the file before this
                // change; one more follows it.
                reanalyse_after_current_ = true;
            } else {
                start_midi_analysis();
            }
        }
    } catch (const std::exception& e) {
        log(std::string("❌ Error processing project event: ") + e.what());
    }
}

void LauncherWindow::_log_project_event(const ProjectEvent& event) {
    const std::string name = event.path.filename().string();
    if (event.kind == "created") {
        log("✨ File created: " + name + ". Adding to sequence...");
    } else if (event.kind == "deleted") {
        log("🗑️ File deleted: " + name +
            ". Its cue keeps its settings until the file returns.");
    } else if (event.kind == "modified" && name == CUES_FILENAME) {
        log("📝 cues.json modified. Checking for actual changes...");
    } else if (event.kind == "modified") {
        log("📝 MIDI file modified: " + name + ". Re-analyzing...");
    }
}

bool LauncherWindow::_reconcile_midi_file(const std::string& name) {
    // Only lower-case ".mid" files are cues; a ".MID" file never gets one.
    if (!name.ends_with(".mid")) return false;
    const fs::path path = *midi_directory_ / to_path(QString::fromStdString(name));
    std::error_code ec;
    const auto cached = midi_inspectors_cache_.find(name);
    if (!fs::is_regular_file(path, ec)) {
        // A file that is gone and was never analysed needs nothing.
        if (cached == midi_inspectors_cache_.end()) return false;
        // Gone (perhaps only for a moment, as in a re-export or a checkout):
        // the cue stays with its settings, shown as missing.
        midi_inspectors_cache_.erase(cached);
        // While an analysis runs, its result will redraw the views; the rerun then reads the
        // folder without this file.
        if (analysis_in_progress()) {
            reanalyse_after_current_ = true;
            return false;
        }
        sequence_editor_->refresh_all_views();
        reload_sequence_and_overlays();
        check_if_ready();
        return false;
    }
    bool listed = false;
    // The editor's list is checked first, then cues.json on disk, so a cue listed in only one of
    // them is not added twice.
    for (const ojson& entry : sequence_editor_->loaded_cues()) {
        listed = listed || cue_file_name(entry) == name;
    }
    if (!listed) {
        for (const ojson& entry : cue_list(load_cues(*midi_directory_))) {
            listed = listed || cue_file_name(entry) == name;
        }
    }
    if (!listed) {
        // An unlisted file gets a cue placed by _start_for_new_cue. Returning true makes the
        // caller start one analysis covering all such files.
        add_cue(*midi_directory_, name, _start_for_new_cue());
        return true;
    }
    std::string bytes;
    // Bytes matching the fingerprint of the analysed version mean the file was touched but not
    // changed.
    if (cached != midi_inspectors_cache_.end() && cached->second && read_file(path, bytes) &&
        fingerprint_of(bytes) == cached->second->source_fingerprint) {
        log("   -> No effective changes found. Skipping reload.");
        return false;
    }
    // A changed file, or a listed one back in the folder: its cue takes it
    // (with every setting it kept).
    on_midi_file_updated(QString::fromStdString(name));
    // A running analysis may replace the cache with a version read before this change, so it is
    // run again afterwards.
    if (analysis_in_progress()) reanalyse_after_current_ = true;
    return false;
}

std::string LauncherWindow::_start_for_new_cue() const {
    // After the last cue with two bars of silence; with none, where the
    // picture begins, so the new cue is neither on top of another nor
    // flagged as starting before the video.
    const double fps = settings_frame_rate(settings_).value_or(24.0);
    std::optional<double> latest_end;
    double gap_s = 0.0;
    for (const ojson& entry : sequence_editor_->cues_data()) {
        const auto analysis = midi_inspectors_cache_.find(cue_file_name(entry));
        // Cues without a cached analysis have no known end and are skipped; the gap comes from the
        // cue that ends last.
        if (analysis == midi_inspectors_cache_.end() || !analysis->second) continue;
        const std::optional<double> end = cue_end_time_s(entry, analysis->second.get(), fps);
        if (end && (!latest_end || *end > *latest_end)) {
            latest_end = end;
            gap_s = 2.0 * analysis->second->get_last_bar_duration_s();
        }
    }
    const double start =
        latest_end ? *latest_end + gap_s : std::max(0.0, editor_timecode_offset_s(settings_, fps));
    return seconds_to_smpte(start, fps);
}

ojson LauncherWindow::_settings_from_file(const ojson& project_file) const {
    ojson record = merged_project_settings(default_settings_, project_file);
    // The editor writes 24.0 for a record without a rate: the same setting.
    if (!settings_frame_rate(record)) record["frame_rate"] = 24.0;
    return record;
}

void LauncherWindow::_adopt_settings_from_file(const ojson& record) {
    settings_ = record;
    // loaded_settings_ is updated too, so the record just adopted counts as the disk state from
    // now on.
    loaded_settings_ = record;
    _show_frame_rate_mismatch(true);
    if (preferences_window_) preferences_window_->update_view(settings_);
    sequence_editor_->on_settings_updated(settings_);
    reload_sequence_and_overlays();
    // A running player is sent the new record as well.
    player_launch_->push_settings_update();
}

bool LauncherWindow::_reconcile_project_file(bool may_analyse) {
    // false is returned only when cues.json is broken; with no project, nothing is checked.
    if (!midi_directory_) return true;
    const ProjectFileRead disk = read_project_file(*midi_directory_);
    if (disk.kind == ProjectFileRead::broken) {
        // The problem is shown again only when its text changes, so repeated events do not log it
        // again.
        if (project_file_problem_ != disk.problem) _show_project_file_problem(disk.problem);
        return false;
    }
    if (disk.kind == ProjectFileRead::ok) last_good_project_bytes_ = disk.bytes;
    // The file reads again after a problem: settings are reloaded from it, and the cue list is
    // rebuilt by a fresh analysis.
    if (project_file_problem_) {
        log("✅ [Launcher] cues.json can be read again. Reloading the project...");
        project_file_problem_.reset();
        project_file_banner_->setVisible(false);
        _load_project_settings(settings_, default_settings_, *midi_directory_);
        _adopt_settings_from_file(settings_);
        if (may_analyse) {
            start_midi_analysis();
        } else {
            // Called from inside an edit: the analysis (which replaces the
            // editor's view) starts once that edit is done.
            sequence_editor_->refresh_all_views();
            QTimer::singleShot(0, this, [this] { start_midi_analysis(); });
        }
        return true;
    }
    // For a missing file, load_cues supplies the data.
    const ojson data = disk.kind == ProjectFileRead::ok ? disk.data : load_cues(*midi_directory_);
    const ojson on_disk = _settings_from_file(data);
    // Both sides go through the same merge and rate default. A file that lacks a rate therefore
    // matches a loaded record holding 24.0.
    if (on_disk != _settings_from_file(loaded_settings_)) {
        log("   -> Settings changed on disk. Reloading settings...");
        _adopt_settings_from_file(merged_project_settings(default_settings_, data));
    }
    const ojson cues = cue_list(data);
    // Compared with the editor's loaded list, the editor's own saves find nothing to reload.
    if (cues == sequence_editor_->loaded_cues()) {
        log("   -> No effective changes found. Skipping reload.");
        return true;
    }
    log("   -> Changes detected. Reloading sequence...");
    if (analysis_in_progress()) {
        // The editor shows the analysis; the list is read again after it.
        reanalyse_after_current_ = true;
        return true;
    }
    bool unanalysed = false;
    // Cue files listed and present on disk but not yet analysed need the worker; otherwise
    // redrawing is enough.
    for (const ojson& entry : cues) {
        const std::string name = cue_file_name(entry);
        std::error_code ec;
        unanalysed = unanalysed || (!name.empty() && !midi_inspectors_cache_.count(name) &&
                                    fs::is_regular_file(*midi_directory_ / name, ec));
    }
    // With may_analyse false, as inside an edit, the views are redrawn now and no analysis starts
    // from here.
    if (unanalysed && may_analyse) {
        start_midi_analysis();
    } else {
        sequence_editor_->refresh_all_views();
        reload_sequence_and_overlays();
    }
    return true;
}

void LauncherWindow::_show_project_file_problem(const std::string& problem) {
    project_file_problem_ = problem;
    // Restore is offered only when a readable version of this project's file has been seen since
    // it was opened.
    const bool can_restore = last_good_project_bytes_.has_value();
    QString text =
        QString::fromStdString(std::string(CUES_FILENAME) + " cannot be read: " + problem);
    text += can_restore ? ". Fix the file, or Restore the last good version" : ". Fix the file";
    log("⛔ [Launcher] " + text.toStdString() + ". Nothing is written into the project until then.");
    project_file_banner_label_->setText(text);
    restore_button_->setVisible(can_restore);
    project_file_banner_->setVisible(true);
}

void LauncherWindow::restore_last_good_project_file() {
    if (!midi_directory_ || !last_good_project_bytes_) return;
    std::string error;
    // The file is written atomically. The reconcile after it finds the file readable, which clears
    // the banner and reloads the project.
    if (!write_file_atomic(*midi_directory_ / CUES_FILENAME, *last_good_project_bytes_, &error)) {
        log("❌ [Launcher] Could not restore " + std::string(CUES_FILENAME) + ": " + error);
        QMessageBox::critical(this, "Restore Error",
                              QString::fromStdString("Could not restore " +
                                                     std::string(CUES_FILENAME) + ": " + error));
        return;
    }
    log("↩️ [Launcher] Restored the last good " + std::string(CUES_FILENAME) + ".");
    _reconcile_project_file();
}

bool LauncherWindow::_write_project_settings() {
    if (!midi_directory_) return false;
    // Writing is refused over an unreadable file, so a broken cues.json is never overwritten with
    // settings alone.
    if (!_reconcile_project_file(false)) {
        log("⏸️ [Launcher] cues.json cannot be read; the settings are kept in this session and "
            "not written.");
        return false;
    }
    const bool written = _save_project_settings(settings_, midi_directory_);
    // After a successful write, loaded_settings_ matches the disk, so the watcher's next event
    // finds no settings change.
    if (written) loaded_settings_ = settings_;
    return written;
}

void LauncherWindow::_stop_midi_monitor() {
    if (!midi_monitor_) return;
    midi_monitor_->stop();
    midi_monitor_.reset();
}

void LauncherWindow::_save_settings() {
    // While a restored video is prepared its project is not open yet; the
    // file keeps naming it, so a cancel, a close or a crash does not forget it.
    const std::optional<fs::path>& directory =
        midi_directory_ ? midi_directory_ : pending_midi_dir_to_load_;
    std::string error;
    // Failure is only logged, and the session stays as it is in memory.
    if (!write_user_settings(user_settings_file(), directory, video_path_, &error)) {
        log(std::string("❌ Error saving settings to ") + SETTINGS_FILE + ": " + error);
    }
}

void LauncherWindow::_load_last_session_on_startup() {
    const fs::path file = user_settings_file();
    if (!is_existing_file(file)) {
        check_if_ready();
        return;
    }
    std::string error;
    // Example: a missing or malformed file yields nullopt, and the launcher starts with nothing
    // open.
    const std::optional<LastSession> session = read_user_settings(file, &error);
    if (!session) {
        log("⚠️ Could not load settings file (this is normal on first run): " + error);
        check_if_ready();
        return;
    }
    const fs::path video = to_path(QString::fromStdString(session->last_video_path));
    const fs::path directory = to_path(QString::fromStdString(session->last_midi_directory));
    // A restored video opens first. Its directory waits in pending_midi_dir_to_load_ until
    // on_audio_cache_finished has the soundtrack.
    if (is_existing_file(video)) {
        if (is_existing_directory(directory)) pending_midi_dir_to_load_ = directory;
        _set_video_file(to_qstring(video));
        return;
    }
    // Without a usable video, a restored directory opens directly.
    if (is_existing_directory(directory)) _initialize_project(directory);
    check_if_ready();
}

void LauncherWindow::open_about_window() {
    AboutWindow about(this);
    // Modal: the launcher waits here until the dialog closes.
    about.exec();
}

// ------------------------------------------------------ video and soundtrack

void LauncherWindow::select_video_file() {
    const QString start = video_path_ ? to_qstring(video_path_->parent_path()) : QString();
    const QString chosen = QFileDialog::getOpenFileName(this, "Select Video", start,
                                                        "Video Files (*.mp4 *.mov *.avi *.mkv)");
    if (!chosen.isEmpty()) _set_video_file(chosen);
}

void LauncherWindow::_set_video_file(const QString& path) {
    if (path.isEmpty()) return;
    // A pipe, device or folder would block or fail the readers: refused here,
    // before the player or the soundtrack worker ever opens it.
    std::error_code kind_ec;
    const fs::path chosen = to_path(path);
    // A path that does not exist is not refused here.
    if (fs::exists(chosen, kind_ec) && !fs::is_regular_file(chosen, kind_ec)) {
        log("❌ [Launcher] '" + chosen.string() + "' is not a regular file; it is not opened.");
        QMessageBox::warning(
            this, "Video Error",
            "Cannot open '" + path + "': it is not a regular file (a folder, pipe or device).");
        return;
    }
    // The player question comes after the type check, so a refused path never stops the player.
    if (!_confirm_stop_player("video")) return;
    // A second selection replaces a running extraction instead of racing it.
    _retire_audio_cache_worker();
    // The old dialog is closed before the new one takes progress_dialog_.
    _close_progress_dialog();

    launch_button_->setEnabled(false);
    export_button_->setEnabled(false);
    audio_cache_path_.reset();
    std::error_code ec;
    // The path is stored absolute when possible, so the saved session does not depend on the
    // working directory.
    const fs::path video = fs::absolute(to_path(path), ec);
    video_path_ = ec ? to_path(path) : video;

    // The previous video's rate and start timecode are cleared. The label and the offer show only
    // the name until _measure_video runs.
    video_frame_rate_.reset();
    video_start_timecode_.reset();
    _show_frame_rate_mismatch(false);
    _show_video_timecode_offer();
    // The new video is saved at once; while no project is open, the waiting directory is saved
    // with it.
    _save_settings();

    auto* dialog = new QProgressDialog("Processing video audio...", "Cancel", 0, 100, this);
    // Window-modal: the launcher cannot be used until extraction finishes or is cancelled.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(0);
    dialog->setValue(0);
    progress_dialog_ = dialog;
    dialog->show();

    // The worker has no parent and deletes itself when its thread ends.
    auto* worker = new AudioCacheWorker(*video_path_);
    audio_cache_worker_ = worker;
    connect(worker, &AudioCacheWorker::progress, this, &LauncherWindow::on_audio_cache_progress);
    connect(worker, &AudioCacheWorker::finished, this, &LauncherWindow::on_audio_cache_finished);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(dialog, &QProgressDialog::canceled, this, &LauncherWindow::on_audio_cache_cancelled);
    worker->start();
}

void LauncherWindow::on_audio_cache_progress(int value) {
    if (sender() && sender() != audio_cache_worker_) return;  // a replaced extraction
    if (progress_dialog_) progress_dialog_->setValue(value);
}

void LauncherWindow::on_audio_cache_finished(const QString& cache_path) {
    if (sender() && sender() != audio_cache_worker_) return;  // a replaced extraction
    // The reference is cleared first, so a new selection finds no running extraction to retire.
    audio_cache_worker_ = nullptr;
    _close_progress_dialog();

    // An empty path means extraction failed. With no soundtrack, launch and export stay disabled.
    if (cache_path.isEmpty()) {
        audio_cache_path_.reset();
    } else {
        audio_cache_path_ = to_path(cache_path);
    }
    _measure_video();

    // A restored project was waiting for this video and opens now, with the video's rate already
    // measured.
    if (pending_midi_dir_to_load_) {
        log("▶️ [Launcher] Audio processing finished, now initializing project...");
        const fs::path directory = *pending_midi_dir_to_load_;
        pending_midi_dir_to_load_.reset();
        _initialize_project(directory);
    }
    check_if_ready();
}

void LauncherWindow::_measure_video() {
    if (!video_path_) return;
    try {
        const std::optional<VideoProbe> probe = probe_decoded_video(*video_path_);
        if (!probe) return;
        // The picture as the player shows it and the export writes it: upright.
        video_width_ = probe->upright_width();
        video_height_ = probe->upright_height();
        const double fps = probe->fps();
        // A probe with no rate falls back to 24 fps and a duration of 0.
        const double frame_rate = fps > 0 ? fps : 24.0;
        // A newer project file on disk is loaded before the rate goes into it.
        _reconcile_project_file(false);
        // settings_ takes the measured rate, and _write_project_settings stores it in the project
        // below.
        settings_["frame_rate"] = frame_rate;
        video_frame_rate_ = frame_rate;
        video_rotation_ = probe->rotation;
        video_duration_s_ = fps > 0 ? probe->duration_s : 0.0;
        log(format_text("📹 Video duration: %.2fs", video_duration_s_));
        log(format_text("📹 Video selected. Detected FPS: %.2f. Storing in settings.", frame_rate));
        log(format_text(
            "📹 Video: %dx%d upright%s, %.3f fps%s, %.3f s.", video_width_, video_height_,
            probe->rotation ? format_text(" (turned %d°)", probe->rotation).c_str() : "", fps,
            probe->variable_rate ? " (variable rate)" : "", video_duration_s_));
        // The editor is given the length, 0 when no rate was measured.
        sequence_editor_->set_video_duration(video_duration_s_);
        _write_project_settings();
        _show_frame_rate_mismatch(false);
        video_start_timecode_ = probe->start_timecode;
        if (video_start_timecode_) {
            log("🕒 [Launcher] The video starts at timecode " + video_start_timecode_->text + ".");
        }
        _show_video_timecode_offer();
        // The ratio is updated only for a picture with a height.
        if (video_height_ > 0) video_aspect_ratio_ = probe->display_aspect();
    } catch (const std::exception& e) {
        log(std::string("⚠️ Could not get video aspect ratio: ") + e.what());
    }
}

void LauncherWindow::_show_frame_rate_mismatch(bool log_it) {
    // Passing log_it false refreshes the label without logging the warning again.
    if (!video_path_) return;
    QString text = "<b>Video:</b> " + escaped_name(*video_path_);
    if (video_frame_rate_) {
        // What the player and the export will take it for: rate, length, orientation.
        text += QString::fromStdString(
            format_text(" (%.3f fps, %.2f s, %dx%d", *video_frame_rate_, video_duration_s_,
                        video_width_, video_height_) +
            (video_rotation_ ? format_text(", turned %d°)", video_rotation_) : std::string(")")));
    }
    const std::optional<double> project_rate = settings_frame_rate(settings_);
    // Example: a project at 29.97 and a video at 30000/1001 (29.97003) differ by 0.00003, within
    // tolerance; 25 against 24 differs by 1 and shows the warning.
    if (midi_directory_ && video_frame_rate_ && project_rate &&
        std::abs(*project_rate - *video_frame_rate_) > FRAME_RATE_TOLERANCE) {
        const std::string message = format_text(
            "The project's frame rate (%.3f fps) differs from the video's (%.3f fps); the "
            "project keeps its rate.",
            *project_rate, *video_frame_rate_);
        if (log_it) log("⚠️ [Launcher] " + message);
        text +=
            "<br><span style=\"color: #D8000C;\">⚠ " + QString::fromStdString(message) + "</span>";
    }
    video_label_->setText(text);
}

void LauncherWindow::_show_video_timecode_offer() {
    std::optional<std::string> offer;
    // An offer needs a project, a video and a start timecode in that video; video_timecode_offer
    // may still return none from settings_.
    if (midi_directory_ && video_path_ && video_start_timecode_) {
        offer = video_timecode_offer(settings_, video_start_timecode_->text);
    }
    video_timecode_label_->setText(offer ? QString::fromStdString(*offer) : QString());
    video_timecode_row_->setVisible(offer.has_value());
}

void LauncherWindow::use_video_timecode() {
    if (!video_start_timecode_ || !midi_directory_) return;
    log("🕒 [Launcher] Using the video's start timecode " + video_start_timecode_->text +
        " as the project's origin.");
    // Only settings_ changes here; _apply_settings_record spreads it to the editor, the file and
    // the player.
    take_video_start_timecode(settings_, video_start_timecode_->text);
    if (preferences_window_ && preferences_window_->isVisible()) {
        preferences_window_->update_view(settings_);
    }
    _apply_settings_record();
}

void LauncherWindow::_apply_settings_record() {
    // The editor gets the record first, then it is written, then the sequence and a running player
    // are updated, and the offer is redrawn last.
    sequence_editor_->on_settings_updated(settings_);
    _write_project_settings();
    reload_sequence_and_overlays();
    player_launch_->push_settings_update();
    _show_video_timecode_offer();
}

void LauncherWindow::on_audio_cache_cancelled() {
    log("⏹️ [Launcher] Audio processing cancelled.");
    _retire_audio_cache_worker();
    _close_progress_dialog();
    audio_cache_path_.reset();
    // Cancelling also drops a restored project that was waiting for this video.
    pending_midi_dir_to_load_.reset();
    check_if_ready();
}

void LauncherWindow::_retire_audio_cache_worker() {
    if (!audio_cache_worker_) return;
    // Disconnected, a stopped extraction can neither move the dialog nor set a cache. _shutdown
    // waits for it through retiring_workers_.
    disconnect(audio_cache_worker_, nullptr, this, nullptr);
    audio_cache_worker_->stop();
    retiring_workers_.emplace_back(audio_cache_worker_.data());
    audio_cache_worker_ = nullptr;
}

void LauncherWindow::_close_progress_dialog() {
    if (!progress_dialog_) return;
    // Closing a progress dialog emits `canceled`; this close is not a cancel.
    disconnect(progress_dialog_, nullptr, this, nullptr);
    progress_dialog_->close();
    progress_dialog_->deleteLater();
    progress_dialog_ = nullptr;
}

// -------------------------------------------------------------- readiness

bool LauncherWindow::is_player_running() const { return player_launch_->is_running(); }

bool LauncherWindow::is_ready_to_launch() const {
    // Launch and export need a project with at least one analysis, a video, its soundtrack cache
    // and no running player.
    return midi_directory_ && !midi_inspectors_cache_.empty() && video_path_ && audio_cache_path_ &&
           !is_player_running();
}

void LauncherWindow::set_export_running(bool running) {
    // The controls go, not the window: the export's progress dialog (a child
    // window) keeps its Cancel button.
    centralWidget()->setEnabled(!running);
    // Re-enabling the central widget is not enough; the buttons' own states are recomputed.
    if (!running) check_if_ready();
}

void LauncherWindow::check_if_ready() {
    const bool ready = is_ready_to_launch();
    // The two availability flags can hold back either button even when everything is ready.
    launch_button_->setEnabled(ready && launch_action_available_);
    export_button_->setEnabled(ready && export_action_available_);
    // The pack needs the analysed project only; the video is optional.
    if (session_pack_launch_) {
        // Unlike export, the pack button also waits for a running pack to end.
        session_pack_launch_->button()->setEnabled(midi_directory_ &&
                                                   !midi_inspectors_cache_.empty() &&
                                                   !session_pack_launch_->is_running());
    }
    if (spotting_import_launch_) {
        spotting_import_launch_->button()->setEnabled(midi_directory_ &&
                                                      !midi_inspectors_cache_.empty());
    }
}

// ---------------------------------------------------------------- beatmap

BeatmapPtr LauncherWindow::_generate_beatmap_from_sequence() {
    try {
        // A record with no rate uses 24 fps, as elsewhere in the launcher.
        const double frame_rate = settings_frame_rate(settings_).value_or(24.0);
        log(format_text(
            "🧬 [Launcher] Generating beatmap with frame_rate=%.2f and timecode origin: "
            "video='%s', display='%s'",
            frame_rate,
            anim_param_text(settings_, "smpte_origin_video_time", "00:00:00:00").c_str(),
            anim_param_text(settings_, "smpte_origin_display_time", "00:00:00:00").c_str()));
        return std::make_shared<const Beatmap>(generate_settings_beatmap(
            midi_directory_.value_or(fs::path()), sequence_editor_->cues_data(), settings_,
            &midi_inspectors_cache_, video_duration_s_, video_path_.value_or(fs::path())));
    } catch (const std::exception& e) {
        log(std::string("❌ [Launcher] Beatmap generation failed: ") + e.what());
        QMessageBox::critical(this, "Unexpected Error",
                              QString("An error occurred: ") + QString::fromStdString(e.what()));
        return nullptr;
    }
}

void LauncherWindow::reload_sequence_and_overlays() {
    player_launch_->reload_sequence_and_overlays();
}

void LauncherWindow::on_settings_updated_from_dialog(const ojson& new_settings) {
    // The dialog never edits the frame rate: its copy may predate a video
    // measured since, which must not be undone.
    const ojson before = settings_;
    const TimecodeFormat counting_before = settings_timecode_format(settings_);
    // A non-object from the dialog is taken as the defaults.
    ojson wanted = new_settings.is_object() ? new_settings : default_settings_;
    log("⚙️ [Launcher] Settings updated from preferences window.");
    // A newer file on disk (a hand edit) is loaded first; the change the user
    // just made is then made again on top of it.
    const bool writable = !midi_directory_ || _reconcile_project_file(false);
    settings_ = with_changed_settings(settings_, before, wanted);
    // The dialog is redrawn only when the merged result differs from what it sent, which happens
    // when disk values survived the merge.
    if (!same_settings_maps(settings_, wanted) && preferences_window_) {
        preferences_window_->update_view(settings_);
    }
    sequence_editor_->on_settings_updated(settings_);
    if (writable) {
        _write_project_settings();
    } else {
        log("⏸️ [Launcher] cues.json cannot be read; the settings are kept in this session and "
            "not written.");
    }
    reload_sequence_and_overlays();
    player_launch_->push_settings_update();
    _show_video_timecode_offer();
    // Another counting reads every stored text anew: end times, order and flags.
    const TimecodeFormat counting_after = settings_timecode_format(settings_);
    // Counting or drop-frame changes alter how every stored timecode text is read.
    if (counting_after.counting != counting_before.counting ||
        counting_after.drop_frame != counting_before.drop_frame) {
        sequence_editor_->refresh_all_views();
    }
}

PreferencesWindow* LauncherWindow::preferences_window() const { return preferences_window_; }

void LauncherWindow::open_preferences_window() {
    // A duration of 0 is passed as none.
    const std::optional<double> duration =
        video_duration_s_ > 0 ? std::optional<double>(video_duration_s_) : std::nullopt;
    // The window is created once and reused, so its connections are made only once.
    if (!preferences_window_) {
        preferences_window_ = new PreferencesWindow(settings_, duration, this);
        connect(preferences_window_, &PreferencesWindow::settings_changed, this,
                &LauncherWindow::on_settings_updated_from_dialog);
        connect(
            preferences_window_->remote_group(), &RemoteSettingsGroup::remote_settings_changed,
            this, [this](const RemoteSettings& remote) {
                std::string error;
                if (!write_user_remote_settings(user_settings_file(), remote, &error)) {
                    log(std::string("❌ Error saving settings to ") + SETTINGS_FILE + ": " + error);
                }
            });
        // Closing the preferences puts the player back on top.
        connect(preferences_window_, &QDialog::finished, this, [this] {
            if (SDL_Window* player = player_launch_->player_window()) {
                SDL_SetWindowAlwaysOnTop(player, SDL_TRUE);
            }
        });
    }
    // The player stays on top of everything but the preferences and their
    // dialogs (colour choosers, warnings) while they are open.
    if (SDL_Window* player = player_launch_->player_window()) {
        SDL_SetWindowAlwaysOnTop(player, SDL_FALSE);
    }
    preferences_window_->set_media_duration(duration);
    preferences_window_->update_view(settings_);
    // Remote settings come from the user settings file, not from the project record.
    preferences_window_->remote_group()->set_settings(
        read_user_remote_settings(user_settings_file()));
    preferences_window_->show();
    preferences_window_->raise();
    preferences_window_->activateWindow();
}

bool LauncherWindow::_confirm_stop_player(const QString& what) {
    if (!is_player_running()) return true;
    const auto answer = QMessageBox::question(
        this, "Player Running", "The player is running. Stop it and open the other " + what + "?",
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // No is the default button; it cancels the caller's change and leaves the player running.
    if (answer != QMessageBox::Yes) return false;
    player_launch_->stop_player_for_shutdown();
    return true;
}

bool LauncherWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // ShortcutOverride is filtered too, so no button or shortcut in the launcher also acts on the
    // space bar.
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
        type != QEvent::ShortcutOverride) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // Space is left alone when no player runs, in other windows and in text fields, where it types
    // a space.
    if (key->key() != Qt::Key_Space || !is_player_running() || !widget ||
        widget->window() != this || qobject_cast<QLineEdit*>(widget) ||
        qobject_cast<QPlainTextEdit*>(widget)) {
        return false;
    }
    // Only a real press toggles the pause. Releases, auto-repeats and overrides are swallowed
    // without a command.
    if (type == QEvent::KeyPress && !key->isAutoRepeat() && player_launch_->controller_window()) {
        player_launch_->controller_window()->send_command("toggle_pause");
    }
    return true;
}

// -------------------------------------------------------------- shut-down

void LauncherWindow::closeEvent(QCloseEvent* event) {
    _shutdown();
    event->accept();
}

void LauncherWindow::_shutdown() {
    // shut_down_ makes the second call, from closeEvent or the destructor, a no-op.
    if (shut_down_) return;
    shut_down_ = true;

    // The player and the export are stopped before the watcher and the workers.
    player_launch_->stop_player_for_shutdown();
    export_launch_->stop_for_shutdown();

    if (midi_monitor_ && midi_monitor_->is_alive()) {
        log("▶️ [Launcher] Stopping file monitor...");
        midi_monitor_->stop();
        // The watcher gets MONITOR_JOIN_TIMEOUT_S seconds to end before shutdown goes on.
        midi_monitor_->join(MONITOR_JOIN_TIMEOUT_S);
    }
    project_monitor_timer_->stop();

    // Worker threads must end before their objects (and SDL) go away.
    _retire_audio_cache_worker();
    _close_progress_dialog();
    // The analysis worker is not stopped, only waited for with the others.
    if (analysis_worker_) retiring_workers_.emplace_back(analysis_worker_.data());
    // Each wait blocks until that thread returns; a null pointer is a worker already deleted.
    for (const QPointer<QThread>& worker : retiring_workers_) {
        if (worker) worker->wait();
    }
    retiring_workers_.clear();

    log("👋 Shutting down Tactline...");
    if (TTF_WasInit()) TTF_Quit();
    // SDL quits only after every worker thread has returned.
    SDL_Quit();
    log("✅ Subsystems shut down.");
}

}  // namespace tactline
