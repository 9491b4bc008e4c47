#pragma once
// SequenceEditorWindow: the editor embedded in the launcher. It edits one
// project's cue list (cues.json), validates the sequence against the video and
// shows a per-measure summary of the selected cue. It shares the launcher's
// settings record and analysis cache by reference.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "editor/sequence_rules.h"
#include "editor/visual_summary.h"
#include "model/beatmap.h"
#include "model/interprete_midi.h"
#include "model/json_io.h"
#include "model/sequence_processor.h"
#include "windows/find_tempo_dialog.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTableWidget;
class QTableWidgetItem;

namespace tactline {

class FocusOutPlainTextEdit;
class MarkerPanel;

class SequenceEditorWindow : public QWidget {
    Q_OBJECT

public:
    // `settings` and `inspectors_cache` are the launcher's own objects; the
    // editor keeps references to them (not copies) and they must outlive it
    // or be replaced through on_settings_updated / on_analysis_complete.
    // An empty `directory_path` shows the empty state.
    SequenceEditorWindow(const QString& directory_path, ojson& settings,
                         InspectorCache& inspectors_cache, double video_duration,
                         QWidget* parent = nullptr);
    ~SequenceEditorWindow() override;

    // --- Operations the launcher calls (GUI thread) ---
    void show_loading_state();
    void show_empty_state(const QString& message);
    // Takes the new project and the analysis map; the editor keeps a
    // reference to `inspectors_cache` (the launcher's own map).
    void on_analysis_complete(const QString& directory_path, InspectorCache& inspectors_cache);
    void set_video_duration(double seconds);
    // Replaces every cache of one file after it was analysed again; the
    // launcher has already stored `inspector` in the shared cache.
    void update_caches_for_file(const std::string& file_name,
                                std::shared_ptr<const MidiInspector> inspector);
    void refresh_all_views();
    // The editor keeps a reference to `settings` (the launcher's record).
    void on_settings_updated(ojson& settings);

    // The cue list being edited, sorted by start time; the launcher builds
    // the beatmap from it and compares it with external edits of cues.json.
    const ojson& cues_data() const { return cues_data_; }
    // The cue list as the editor last read it from cues.json or wrote it
    // there: what an outside change of the file is told apart from.
    const ojson& loaded_cues() const { return loaded_cues_; }

    // Called before every write of cues.json: brings the editor up to date
    // with a newer file on disk (it may reload the cue list) and says whether
    // the file may be written at all (false while it cannot be read).
    void set_write_guard(std::function<bool()> guard) { write_guard_ = std::move(guard); }

    // Whether a cue's MIDI file is absent from the project folder.
    bool file_missing(const std::string& file_name) const;

    // --- State readers ---
    const std::optional<std::string>& directory_path() const { return directory_path_; }
    double video_duration() const { return video_duration_; }
    // The settings record's frame rate, 24.0 when it has none.
    double frame_rate() const;
    // File name of the current cue row, or empty.
    std::string current_file_name() const;
    const std::map<std::string, Work>& work_data_cache() const { return work_data_cache_; }
    MarkerPanel* marker_panel() const { return marker_panel_; }
    // The "Find Tempo" dialog last opened from the cue details, while it is open.
    FindTempoDialog* find_tempo_dialog() const { return find_tempo_dialog_; }
    // Opens "Find Tempo" for the current cue: its start, opening meter and
    // the hits among its markers (searched at once when there are any).
    void open_find_tempo();

    // (Re)loads the cue list from cues.json and refills the table.
    void load_cues_data();

    // An import: sets the start of each named cue (file name, start text) in
    // one write of cues.json. False when no cue of the list is there.
    bool apply_cue_starts(const std::vector<std::pair<std::string, std::string>>& starts);
    // An import: adds markers to a cue's file in one save, which is one undo
    // step of the marker pane, and shows that cue so the step can be undone.
    bool import_markers(const std::string& file_name, const std::vector<MarkerEvent>& markers);

signals:
    // After every save of the cue list through an edit.
    void data_saved();
    // After markers were written into that MIDI file (name, not path).
    void midi_file_updated(const QString& file_name);

public slots:
    // Fills the summary of the selected cue again ("Show All Measures").
    void on_summary_filter_changed();

private:
    void _build_ui();
    void _build_marker_pane();
    QWidget* _build_cue_pane();
    QWidget* _build_cue_settings_panel();
    QWidget* _build_summary_pane();
    void _show_status(const QString& message);
    void _use_cue_columns();

    int _current_cue_row() const;
    void on_cue_selection_changed(QTableWidgetItem* current);
    void _clear_cue_selection_views();
    // Marks the start time and click pattern fields whose text differs from
    // the shown cue's stored values.
    void _mark_unapplied_fields();
    void _select_row(int row);
    void _on_auto_save_field_changed();
    // False when the typed values did not validate (nothing was applied).
    bool _apply_changes();
    // Before another cue is shown: typed but unapplied values of the shown
    // cue are applied, discarded or kept (the selection returns) as the user
    // answers. False when the selection was handled here.
    bool _settle_unapplied_edits(QTableWidgetItem* current);
    // Runs the write guard before an edit is applied. On a reload the cue is
    // looked up again by name; returns its row (-1 when it is gone).
    int _row_after_guard(const std::string& file_name);
    // "Remove Cue": drops the selected cue whose file is missing, with its settings.
    void _remove_missing_cue();
    void _save_and_propagate(int row);
    void _fill_cue_row(int row, const ojson& entry);
    void _sort_cues_data();
    enum class WriteOutcome { written, failed, held };
    // `held`: the file on disk cannot be read and is left alone.
    WriteOutcome _write_cues_file();
    const MidiInspector* _analysis_for(const std::string& file_name) const;
    const Work* _cached_work_for(const std::string& file_name) const;
    // The first entry of the file in cues_data, or an empty entry.
    ojson _entry_for_file(const std::string& file_name) const;
    void _cache_summary(const std::string& file_name, const MidiInspector& analysis,
                        const ojson& entry);

    // Validation and summary.
    void _validate_sequence();
    void _colour_cue_rows();
    void _refresh_current_cue_overlap_view();
    void populate_visual_summary(const std::string& file_name);

    std::optional<std::string> directory_path_;
    ojson* settings_;
    InspectorCache* inspectors_cache_;
    double video_duration_ = 0.0;
    ojson cues_data_ = ojson::array();
    ojson loaded_cues_ = ojson::array();
    std::function<bool()> write_guard_;
    std::map<std::string, Work> work_data_cache_;
    // Durations behind the end times shown and checked.
    PlacedDurationCache placed_durations_;
    std::map<std::string, std::vector<VisualEvent>> visual_summary_cache_;
    // The cue table shows a status text instead of the cue list.
    bool status_shown_ = false;
    // The cue whose values the details pane shows, and those values as shown.
    std::optional<std::string> shown_cue_file_;
    QString stored_start_text_;
    QString stored_patterns_text_;

    QSplitter* splitter_ = nullptr;
    QTableWidget* cue_table_ = nullptr;
    QGroupBox* details_group_ = nullptr;
    QLabel* overlap_warning_label_ = nullptr;
    QSpinBox* count_in_spin_ = nullptr;
    QSpinBox* extra_bars_spin_ = nullptr;
    QLabel* extra_bars_note_ = nullptr;
    QCheckBox* subdivision_check_ = nullptr;
    QComboBox* click_mode_combo_ = nullptr;
    QLineEdit* start_time_edit_ = nullptr;
    QLabel* duration_label_ = nullptr;
    FocusOutPlainTextEdit* click_patterns_edit_ = nullptr;
    QPushButton* apply_button_ = nullptr;
    QPushButton* remove_cue_button_ = nullptr;
    QPushButton* find_tempo_button_ = nullptr;
    QPointer<FindTempoDialog> find_tempo_dialog_;
    QGroupBox* markers_group_ = nullptr;
    MarkerPanel* marker_panel_ = nullptr;
    QTableWidget* summary_table_ = nullptr;
    QCheckBox* show_all_measures_check_ = nullptr;
};

}  // namespace tactline
