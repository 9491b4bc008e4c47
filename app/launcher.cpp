#include "app/launcher.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <exception>
#include <opencv2/videoio.hpp>
#include <system_error>

#include "app/about_window.h"
#include "app/audio_cache_worker.h"
#include "app/export_launch.h"
#include "app/midi_analysis_worker.h"
#include "app/player_launch.h"
#include "app/qt_paths.h"
#include "app/user_settings.h"
#include "editor/sequence_editor.h"
#include "model/cue_manager.h"
#include "model/interprete_midi.h"
#include "model/log.h"
#include "model/settings.h"
#include "model/text_utils.h"

namespace tactline {
namespace fs = std::filesystem;

namespace {

bool is_existing_file(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

bool is_existing_directory(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

QString escaped_name(const fs::path& path) {
    return to_qstring(last_component(path)).toHtmlEscaped();
}

}  // namespace

LauncherWindow::LauncherWindow(fs::path user_data_dir, QWidget* parent)
    : QMainWindow(parent), user_data_dir_(std::move(user_data_dir)) {
    setWindowTitle("Tactline - Sequence Launcher");
    setGeometry(100, 100, 1400, 800);

    _init_sdl();

    settings_ = default_settings();
    default_settings_ = settings_;

    player_launch_ = new PlayerLaunch(*this);
    export_launch_ = new ExportLaunch(*this);
    _build_ui();

    QTimer::singleShot(0, this, &LauncherWindow::_load_last_session_on_startup);
}

LauncherWindow::~LauncherWindow() {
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
    for (QLabel* label : {directory_label_, video_label_}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        label->setTextFormat(Qt::RichText);
    }
    grid->addWidget(directory_button, 0, 0);
    grid->addWidget(video_button, 0, 1);
    grid->addWidget(directory_label_, 1, 0);
    grid->addWidget(video_label_, 1, 1);
    main_layout->addWidget(file_group);
    connect(directory_button, &QPushButton::clicked, this, &LauncherWindow::select_midi_directory);
    connect(video_button, &QPushButton::clicked, this, &LauncherWindow::select_video_file);

    sequence_editor_ =
        new SequenceEditorWindow(QString(), settings_, midi_inspectors_cache_, 0.0, this);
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
    actions->addWidget(export_button_);
    actions->addWidget(navigate_button_);
    actions->addWidget(launch_button_);
    main_layout->addLayout(actions);
    connect(about_button_, &QPushButton::clicked, this, &LauncherWindow::open_about_window);
    connect(launch_button_, &QPushButton::clicked, player_launch_,
            &PlayerLaunch::run_and_launch_player);
    connect(navigate_button_, &QPushButton::clicked, player_launch_,
            &PlayerLaunch::open_measure_navigator);
    connect(export_button_, &QPushButton::clicked, export_launch_, &ExportLaunch::export_video);

    setCentralWidget(central);
}

fs::path LauncherWindow::user_settings_file() const { return user_data_dir_ / SETTINGS_FILE; }

// ---------------------------------------------------------------- session

void LauncherWindow::select_midi_directory() {
    const QString start = midi_directory_ ? to_qstring(*midi_directory_) : QString();
    const QString chosen =
        QFileDialog::getExistingDirectory(this, "Select Directory with Cues", start);
    if (!chosen.isEmpty()) _initialize_project(to_path(chosen));
}

void LauncherWindow::_initialize_project(const fs::path& directory) {
    log("🚀 Initializing project directory: " + directory.string());

    midi_directory_ = directory;
    directory_label_->setText("<b>Directory:</b> " + escaped_name(directory));

    _update_aspect_ratio_from_video();

    _load_project_settings(settings_, default_settings_, directory);
    sequence_editor_->on_settings_updated(settings_);

    _save_settings();
    start_midi_analysis();
}

void LauncherWindow::_update_aspect_ratio_from_video() {
    if (!video_path_) return;
    try {
        cv::VideoCapture capture(video_path_->string());
        if (capture.isOpened()) {
            const double width = capture.get(cv::CAP_PROP_FRAME_WIDTH);
            const double height = capture.get(cv::CAP_PROP_FRAME_HEIGHT);
            if (height > 0) video_aspect_ratio_ = width / height;
            capture.release();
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
    if (!midi_directory_) return;

    log("🔄 [Launcher] Synchronizing cues.json with MIDI directory...");
    const ojson cues = cue_list(synchronize_cues_with_directory(*midi_directory_).first);
    if (cues.empty()) {
        sequence_editor_->show_empty_state("No MIDI files found in the directory.");
        return;
    }

    launch_button_->setEnabled(false);
    sequence_editor_->show_loading_state();

    auto* worker = new MidiAnalysisWorker(*midi_directory_, cues);
    analysis_worker_ = worker;
    connect(worker, &MidiAnalysisWorker::finished, this,
            &LauncherWindow::on_midi_analysis_complete);
    // Deleted once its thread has really ended, not when the result is out.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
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
        reanalyse_after_current_ = true;
        return;
    }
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
    if (!midi_directory_) return;
    const std::string name = file_name.toStdString();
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
    sequence_editor_->update_caches_for_file(name, inspector);
    sequence_editor_->refresh_all_views();
    reload_sequence_and_overlays();
}

void LauncherWindow::_save_settings() {
    std::string error;
    if (!write_user_settings(user_settings_file(), midi_directory_, video_path_, &error)) {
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
    const std::optional<LastSession> session = read_user_settings(file, &error);
    if (!session) {
        log("⚠️ Could not load settings file (this is normal on first run): " + error);
        check_if_ready();
        return;
    }
    const fs::path video = to_path(QString::fromStdString(session->last_video_path));
    const fs::path directory = to_path(QString::fromStdString(session->last_midi_directory));
    if (is_existing_file(video)) {
        if (is_existing_directory(directory)) pending_midi_dir_to_load_ = directory;
        _set_video_file(to_qstring(video));
        return;
    }
    if (is_existing_directory(directory)) _initialize_project(directory);
    check_if_ready();
}

void LauncherWindow::open_about_window() {
    AboutWindow about(this);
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
    // A second selection replaces a running extraction instead of racing it.
    _retire_audio_cache_worker();
    _close_progress_dialog();

    launch_button_->setEnabled(false);
    export_button_->setEnabled(false);
    audio_cache_path_.reset();
    std::error_code ec;
    const fs::path video = fs::absolute(to_path(path), ec);
    video_path_ = ec ? to_path(path) : video;

    video_label_->setText("<b>Video:</b> " + escaped_name(*video_path_));
    _save_settings();

    auto* dialog = new QProgressDialog("Processing video audio...", "Cancel", 0, 100, this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(0);
    dialog->setValue(0);
    progress_dialog_ = dialog;
    dialog->show();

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
    audio_cache_worker_ = nullptr;
    _close_progress_dialog();

    if (cache_path.isEmpty()) {
        audio_cache_path_.reset();
    } else {
        audio_cache_path_ = to_path(cache_path);
    }
    _measure_video();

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
        cv::VideoCapture capture(video_path_->string());
        if (!capture.isOpened()) return;
        video_width_ = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH));
        video_height_ = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT));
        const double fps = capture.get(cv::CAP_PROP_FPS);
        const double frame_rate = fps > 0 ? fps : 24.0;
        settings_["frame_rate"] = frame_rate;
        const double frames = capture.get(cv::CAP_PROP_FRAME_COUNT);
        video_duration_s_ = fps > 0 && frames > 0 ? frames / fps : 0.0;
        log(format_text("📹 Video duration: %.2fs", video_duration_s_));
        log(format_text("📹 Video selected. Detected FPS: %.2f. Storing in settings.", frame_rate));
        sequence_editor_->set_video_duration(video_duration_s_);
        _save_project_settings(settings_, midi_directory_);
        if (video_height_ > 0) {
            video_aspect_ratio_ = static_cast<double>(video_width_) / video_height_;
        }
        capture.release();
    } catch (const std::exception& e) {
        log(std::string("⚠️ Could not get video aspect ratio: ") + e.what());
    }
}

void LauncherWindow::on_audio_cache_cancelled() {
    log("⏹️ [Launcher] Audio processing cancelled.");
    _retire_audio_cache_worker();
    _close_progress_dialog();
    audio_cache_path_.reset();
    pending_midi_dir_to_load_.reset();
    check_if_ready();
}

void LauncherWindow::_retire_audio_cache_worker() {
    if (!audio_cache_worker_) return;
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
    return midi_directory_ && !midi_inspectors_cache_.empty() && video_path_ && audio_cache_path_ &&
           !is_player_running();
}

void LauncherWindow::set_export_running(bool running) {
    // The controls go, not the window: the export's progress dialog (a child
    // window) keeps its Cancel button.
    centralWidget()->setEnabled(!running);
    if (!running) check_if_ready();
}

void LauncherWindow::check_if_ready() {
    const bool ready = is_ready_to_launch();
    launch_button_->setEnabled(ready && launch_action_available_);
    export_button_->setEnabled(ready && export_action_available_);
}

// ---------------------------------------------------------------- beatmap

BeatmapPtr LauncherWindow::_generate_beatmap_from_sequence() {
    try {
        const double frame_rate = settings_frame_rate(settings_).value_or(24.0);
        const auto anim = settings_.find("animation_params");
        const ojson animation_params =
            anim != settings_.end() && anim->is_object() ? *anim : ojson::object();
        log(format_text(
            "🧬 [Launcher] Generating beatmap with frame_rate=%.2f and timecode origin: "
            "video='%s', display='%s'",
            frame_rate,
            anim_param_text(settings_, "smpte_origin_video_time", "00:00:00:00").c_str(),
            anim_param_text(settings_, "smpte_origin_display_time", "00:00:00:00").c_str()));
        const MidiSequenceProcessor processor(
            midi_directory_.value_or(fs::path()), sequence_editor_->cues_data(), frame_rate,
            &midi_inspectors_cache_, animation_params, video_duration_s_);
        return std::make_shared<const Beatmap>(
            processor.generar_beatmap_secuencia(video_path_.value_or(fs::path())));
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
    settings_ = new_settings;
    log("⚙️ [Launcher] Settings updated from preferences window.");
    sequence_editor_->on_settings_updated(settings_);
    _save_project_settings(settings_, midi_directory_);
    reload_sequence_and_overlays();
    player_launch_->push_settings_update();
}

// -------------------------------------------------------------- shut-down

void LauncherWindow::closeEvent(QCloseEvent* event) {
    _shutdown();
    event->accept();
}

void LauncherWindow::_shutdown() {
    if (shut_down_) return;
    shut_down_ = true;

    player_launch_->stop_player_for_shutdown();
    export_launch_->stop_for_shutdown();

    // Worker threads must end before their objects (and SDL) go away.
    _retire_audio_cache_worker();
    _close_progress_dialog();
    if (analysis_worker_) retiring_workers_.emplace_back(analysis_worker_.data());
    for (const QPointer<QThread>& worker : retiring_workers_) {
        if (worker) worker->wait();
    }
    retiring_workers_.clear();

    log("👋 Shutting down Tactline...");
    if (TTF_WasInit()) TTF_Quit();
    SDL_Quit();
    log("✅ Subsystems shut down.");
}

}  // namespace tactline
