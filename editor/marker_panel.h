#pragma once
// MarkerPanel: the contents of the editor's "Markers" pane. It lists the
// markers of the selected cue's MIDI file and creates, moves, retypes,
// recolours and deletes them; every change is written into the file at once
// through the file's MidiMarkerManager, and each save is one undo step.
#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/marker_form.h"
#include "editor/marker_manager.h"
#include "model/json_io.h"
#include "model/sequence_processor.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;

namespace tactline {

class ToggleTableWidget;

// What the panel reads from the editor, afresh at every use.
struct MarkerPanelContext {
    // The current cue's file name, or empty.
    std::function<std::string()> file_name;
    // The current cue's extra end bars (0 without a current cue).
    std::function<long long()> extra_end_bars;
    std::function<const ojson&()> settings;
    // The file's analysis, or null.
    std::function<std::shared_ptr<const MidiInspector>(const std::string&)> analysis;
};

class MarkerPanel : public QWidget {
    Q_OBJECT

public:
    explicit MarkerPanel(MarkerPanelContext context, QWidget* parent = nullptr);
    ~MarkerPanel() override;

    // Fills the table with the file's markers (empty without a store).
    void populate_marker_table(const std::string& file_name);
    // Empties the table (no cue selected).
    void clear_marker_table();
    // The file's store, built on its analysis when there is none yet; null
    // (after a message box) without an analysis.
    MidiMarkerManager* get_marker_manager(const std::string& file_name);
    // A new store for every analysed file (a new project analysis).
    void reset_marker_managers(const InspectorCache& analyses);
    // A new store on the file's new analysis.
    void replace_marker_manager(const std::string& file_name,
                                std::shared_ptr<const MidiInspector> analysis);

    // Undo and redo the last saved marker change of the current cue's file
    // (Ctrl+Z, Ctrl+Shift+Z). False when there is nothing to undo or redo.
    bool undo();
    bool redo();

    // Adds markers (ticks and texts) to a file in one save, one undo step.
    // False, after a message box, when the file cannot be written.
    bool import_markers(const std::string& file_name, const std::vector<MarkerEvent>& markers);

    ToggleTableWidget* table() const { return table_; }

signals:
    // After markers were written into the file (its name, not its path).
    void midi_file_updated(const QString& file_name);

private:
    enum class Step { Edit, Undo, Redo };
    struct History {
        std::vector<std::vector<MarkerEvent>> undo;
        std::vector<std::vector<MarkerEvent>> redo;
        std::vector<MarkerEvent> saved;  // the list the file holds
        ContentFingerprint written;      // the file's bytes after that save
    };

    void _build_ui();
    MidiMarkerManager* _store(const std::string& file_name,
                              std::shared_ptr<const MidiInspector> analysis);
    History& _history_for(const MidiMarkerManager& manager);
    std::optional<int> _selected_row() const;
    // File bar minus the counter's bar (see counter_bar_offset).
    int _counter_offset(const MidiMarkerManager& manager) const;
    MarkerForm _form() const;
    void _show_form(const MarkerForm& form);
    void _paint_colour_button();

    void _on_selection_changed();
    void _show_marker(const Marker& marker);
    void _reset_controls();
    void _update_enabled_states();
    void _on_marker_changed();
    void _create_marker();
    void _delete_marker();
    void _choose_colour();
    bool _step_history(Step step);
    // False when the file could not be written (the list is put back).
    bool _save_and_refresh(const std::string& file_name, const std::vector<MarkerEvent>& before,
                           Step step, std::optional<int64_t> reselect_tick);

    MarkerPanelContext context_;
    std::map<std::string, std::unique_ptr<MidiMarkerManager>> marker_managers_;
    // Kept by file path for the session; dropped when the file changes
    // other than through this panel.
    std::map<std::string, History> histories_;
    QColor selected_colour_{"#FFFFFF"};

    ToggleTableWidget* table_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QPushButton* undo_button_ = nullptr;
    QPushButton* redo_button_ = nullptr;
    QSpinBox* bar_spin_ = nullptr;
    QSpinBox* beat_spin_ = nullptr;
    QComboBox* type_combo_ = nullptr;
    QCheckBox* relative_check_ = nullptr;
    QCheckBox* punch_check_ = nullptr;
    QCheckBox* same_colour_check_ = nullptr;
    QPushButton* colour_button_ = nullptr;
    QComboBox* flutter_count_combo_ = nullptr;
    QCheckBox* flutter_beats_check_ = nullptr;
    QComboBox* flutter_size_combo_ = nullptr;
    QComboBox* click_mode_combo_ = nullptr;
    QPushButton* create_button_ = nullptr;
};

}  // namespace tactline
