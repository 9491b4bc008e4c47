#pragma once
// LauncherWindow: the main window. It owns the session (project directory,
// video, settings record, analysis cache), its background workers and child
// windows, hosts the sequence editor and decides when the player and the
// export may start.
#include <QMainWindow>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/audio_cache_worker.h"
#include "app/midi_analysis_worker.h"
#include "media/media_probe.h"
#include "model/beatmap.h"
#include "model/file_monitor.h"
#include "model/json_io.h"
#include "model/sequence_processor.h"
#include "playback/safe_queue.h"

class QLabel;
class QPushButton;
class QTimer;

namespace tactline {

class ExportLaunch;
class SessionPackLaunch;
class SpottingImportLaunch;
class PlayerLaunch;
class PreferencesWindow;
class SequenceEditorWindow;
class SyncChoiceBox;

class LauncherWindow : public QMainWindow {
    Q_OBJECT

public:
    // `user_data_dir` holds the user settings file; main resolves it once
    // with get_user_data_path() before the window exists.
    explicit LauncherWindow(std::filesystem::path user_data_dir, QWidget* parent = nullptr);
    ~LauncherWindow() override;

    // --- Session ---
    void select_midi_directory();
    void _initialize_project(const std::filesystem::path& directory);
    void start_midi_analysis();
    void on_midi_analysis_complete(const tactline::InspectorCache& inspectors);
    void _clear_analysis_worker_ref();
    void on_sequence_data_saved();
    void on_midi_file_updated(const QString& file_name);
    void _save_settings();
    void _load_last_session_on_startup();
    // Every 500 ms: acts on the changes the watcher saw in the project
    // directory. Each file named by an event is brought in line with what is
    // on disk now, however it was saved (several events of one save are one
    // reload of the final content).
    void _process_project_events();
    // Brings the session in line with cues.json on disk: a newer cue list or
    // settings on disk are loaded; a file that cannot be read shows the
    // banner and stops every write until it can. Returns whether the file
    // may be written. `may_analyse`: new files found in the list are analysed.
    bool _reconcile_project_file(bool may_analyse = true);
    // "Restore": writes back the last content of cues.json that could be read.
    void restore_last_good_project_file();
    // The problem that keeps cues.json from being read, while it lasts.
    const std::optional<std::string>& project_file_problem() const { return project_file_problem_; }
    QWidget* project_file_banner() const { return project_file_banner_; }
    void open_about_window();

    // --- Video and soundtrack ---
    void select_video_file();
    void _set_video_file(const QString& path);
    void on_audio_cache_progress(int value);
    void on_audio_cache_finished(const QString& cache_path);

    // --- Readiness ---
    // The rule: a project is open, its analysis cache is non-empty, a video
    // and its soundtrack cache are set, and no player runs.
    bool is_ready_to_launch() const;
    // Applies the rule to "Launch Player" and "Export Video". A button is
    // enabled only once its action exists (see *_action_available_).
    void check_if_ready();
    bool is_player_running() const;

    // --- Beatmap ---
    // The editor's cue list placed on the video timeline; null (after a
    // critical message box) on an unexpected error.
    BeatmapPtr _generate_beatmap_from_sequence();
    // Sends a fresh beatmap to a running player; nothing without one.
    void reload_sequence_and_overlays();

    // --- Player ---
    // Adopts, saves and forwards settings changed in the preferences window.
    void on_settings_updated_from_dialog(const ojson& new_settings);
    // "Style and Audio Preferences...": built once, refreshed at every opening.
    void open_preferences_window();
    PreferencesWindow* preferences_window() const;
    PlayerLaunch* player_launch() const { return player_launch_; }

    // --- Export ---
    ExportLaunch* export_launch() const { return export_launch_; }
    // "Export Session Pack…": enabled once a project is analysed.
    SessionPackLaunch* session_pack_launch() const { return session_pack_launch_; }
    // "Import Spotting…": enabled once a project is analysed.
    SpottingImportLaunch* spotting_import_launch() const { return spotting_import_launch_; }
    // Disables the launcher's controls while an export runs.
    void set_export_running(bool running);

    // --- State, for the windows that read it and for tests ---
    const std::optional<std::filesystem::path>& midi_directory() const { return midi_directory_; }
    const std::optional<std::filesystem::path>& video_path() const { return video_path_; }
    const std::optional<std::filesystem::path>& audio_cache_path() const {
        return audio_cache_path_;
    }
    const std::optional<std::filesystem::path>& pending_midi_dir_to_load() const {
        return pending_midi_dir_to_load_;
    }
    int video_width() const { return video_width_; }
    int video_height() const { return video_height_; }
    double video_aspect_ratio() const { return video_aspect_ratio_; }
    double video_duration_s() const { return video_duration_s_; }
    const ojson& settings() const { return settings_; }
    const InspectorCache& midi_inspectors_cache() const { return midi_inspectors_cache_; }
    bool analysis_in_progress() const { return analysis_worker_ != nullptr; }
    bool audio_cache_in_progress() const { return audio_cache_worker_ != nullptr; }
    const MidiFileMonitor* midi_monitor() const { return midi_monitor_.get(); }
    QTimer* project_monitor_timer() const { return project_monitor_timer_; }
    std::filesystem::path user_settings_file() const;
    SequenceEditorWindow* sequence_editor() const { return sequence_editor_; }
    QProgressDialog* progress_dialog() const { return progress_dialog_; }
    QPushButton* launch_button() const { return launch_button_; }
    QPushButton* export_button() const { return export_button_; }
    QPushButton* navigate_button() const { return navigate_button_; }
    // The "Sync" choice: the MIDI input whose time code the player follows,
    // or nullopt for "Internal".
    SyncChoiceBox* sync_choice() const { return sync_choice_; }
    std::optional<std::string> sync_port() const;
    QLabel* video_label() const { return video_label_; }
    // The video's own start timecode, when it carries one, and the line that
    // offers it when the project's origin shows another label there.
    const std::optional<VideoStartTimecode>& video_start_timecode() const {
        return video_start_timecode_;
    }
    QLabel* video_timecode_label() const { return video_timecode_label_; }
    QPushButton* use_video_timecode_button() const { return use_video_timecode_button_; }
    // "Use the video's timecode": the origin shows the video's first frame as its label.
    void use_video_timecode();

protected:
    void closeEvent(QCloseEvent* event) override;
    // While a player runs, Space anywhere in this window (outside text fields)
    // pauses or resumes the player instead of pressing a button or a switch.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build_ui();
    void _init_sdl();
    void _measure_video();
    void _update_aspect_ratio_from_video();
    void on_audio_cache_cancelled();
    void _close_progress_dialog();
    void _retire_audio_cache_worker();
    // Waits for the workers and shuts down text rendering and SDL; runs once.
    void _shutdown();
    void _stop_midi_monitor();
    // With a player running: asks whether to stop it for the new `what`
    // ("project", "video") and stops it; false when the user says no.
    bool _confirm_stop_player(const QString& what);
    // The video label, with a warning when the open project's frame rate is
    // not the loaded video's (logged once when `log_it`).
    void _show_frame_rate_mismatch(bool log_it);
    void _show_video_timecode_offer();
    // Takes a changed settings record everywhere: editor, project file, player.
    void _apply_settings_record();
    void _log_project_event(const ProjectEvent& event);
    // Brings one MIDI file's cue and analysis in line with the disk; true
    // when a full analysis is needed.
    bool _reconcile_midi_file(const std::string& name);
    void _show_project_file_problem(const std::string& problem);
    // Where a cue for a file new in the folder starts (SMPTE display time).
    std::string _start_for_new_cue() const;
    // The settings record as the project file gives it, for comparisons.
    ojson _settings_from_file(const ojson& project_file) const;
    // Adopts a settings record that came from the file on disk.
    void _adopt_settings_from_file(const ojson& record);
    // Writes the settings record into the project file after bringing the
    // session up to date with a newer file; false when nothing was written.
    bool _write_project_settings();

    std::filesystem::path user_data_dir_;

    std::optional<std::filesystem::path> midi_directory_;
    std::optional<std::filesystem::path> video_path_;
    int video_width_ = 854;
    int video_height_ = 480;
    double video_aspect_ratio_ = 16.0 / 9.0;
    double video_duration_s_ = 0.0;
    // The rate measured from the loaded video, once measured.
    std::optional<double> video_frame_rate_;
    int video_rotation_ = 0;  // clockwise degrees the picture is turned to stand upright
    InspectorCache midi_inspectors_cache_;
    std::optional<std::filesystem::path> audio_cache_path_;
    std::optional<std::filesystem::path> pending_midi_dir_to_load_;
    std::unique_ptr<MidiFileMonitor> midi_monitor_;
    std::shared_ptr<SafeQueue<ProjectEvent>> project_events_queue_ =
        std::make_shared<SafeQueue<ProjectEvent>>();
    QTimer* project_monitor_timer_ = nullptr;
    ojson settings_;
    ojson default_settings_;
    // The record as last read from or written to the project file.
    ojson loaded_settings_;
    // cues.json: why it cannot be read (while it cannot), and the last
    // content of it that could.
    std::optional<std::string> project_file_problem_;
    std::optional<std::string> last_good_project_bytes_;
    // Files looked at again at the next ticks: a second save inside the
    // watcher's duplicate window is not reported.
    std::map<std::string, std::chrono::steady_clock::time_point> recheck_until_;

    QPointer<MidiAnalysisWorker> analysis_worker_;
    // The result of a worker that analysed a directory no longer open is
    // dropped and the open project is analysed once that worker is cleared.
    bool reanalyse_after_current_ = false;
    QPointer<AudioCacheWorker> audio_cache_worker_;
    // Cancelled or replaced workers still ending; waited for at shut-down.
    std::vector<QPointer<QThread>> retiring_workers_;
    // The running player, its windows and queues.
    PlayerLaunch* player_launch_ = nullptr;
    // The export's dialogs and worker.
    ExportLaunch* export_launch_ = nullptr;
    SessionPackLaunch* session_pack_launch_ = nullptr;
    SpottingImportLaunch* spotting_import_launch_ = nullptr;

    // The player hand-off and the export set these when their actions land;
    // until then the readiness rule is applied but the buttons stay disabled.
    bool launch_action_available_ = true;
    bool export_action_available_ = true;

    bool sdl_video_initialized_ = false;
    bool shut_down_ = false;

    QLabel* directory_label_ = nullptr;
    QWidget* project_file_banner_ = nullptr;
    QLabel* project_file_banner_label_ = nullptr;
    QPushButton* restore_button_ = nullptr;
    QLabel* video_label_ = nullptr;
    QWidget* video_timecode_row_ = nullptr;
    QLabel* video_timecode_label_ = nullptr;
    QPushButton* use_video_timecode_button_ = nullptr;
    std::optional<VideoStartTimecode> video_start_timecode_;
    SequenceEditorWindow* sequence_editor_ = nullptr;
    QPushButton* preferences_button_ = nullptr;
    QPushButton* about_button_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QPushButton* navigate_button_ = nullptr;
    QPushButton* launch_button_ = nullptr;
    SyncChoiceBox* sync_choice_ = nullptr;
    QPointer<QProgressDialog> progress_dialog_;
    QPointer<PreferencesWindow> preferences_window_;
};

}  // namespace tactline
