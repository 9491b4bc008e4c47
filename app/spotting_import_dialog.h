#pragma once
// "Import Spotting…": a spotting list chosen, read and shown row by row
// (row, name, timecode, what the import will do, warnings) before anything is
// written. The dialog only plans; the launcher applies an accepted plan
// through the editor (cue starts in cues.json, hits through the marker pane).
#include <QDialog>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/interprete_midi.h"
#include "model/spotting_import.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace tactline {

struct SpottingImportContext {
    std::filesystem::path project;
    double video_duration_s = 0.0;  // 0 when unknown
    // The cue offered first for hits (the editor's current one), or empty.
    std::string current_cue;
    // A cue file's analysis, or null.
    std::function<std::shared_ptr<const MidiInspector>(const std::string&)> analysis;
};

class SpottingImportDialog : public QDialog {
    Q_OBJECT

public:
    explicit SpottingImportDialog(SpottingImportContext context, QWidget* parent = nullptr);

    // Reads the list and shows what importing it would do.
    void set_list_file(const std::filesystem::path& path);
    // Plans again from the list file and the choices.
    void refresh();
    // The plan shown, when the list could be read.
    const std::optional<ImportPlan>& plan() const { return plan_; }

    QTableWidget* preview_table() const { return table_; }
    QLabel* summary_label() const { return summary_; }
    QComboBox* mode_combo() const { return mode_combo_; }
    QComboBox* cue_combo() const { return cue_combo_; }
    QComboBox* style_combo() const { return style_combo_; }
    QComboBox* drop_frame_combo() const { return drop_combo_; }
    QDoubleSpinBox* frame_rate_spin() const { return fps_spin_; }
    QPushButton* import_button() const { return import_button_; }

private:
    void _choose_file();
    void _show_plan(const SpottingList& list);
    void _show_problem(const QString& text);
    void _fill_cue_combo(const ojson& cues);

    SpottingImportContext context_;
    std::optional<std::filesystem::path> list_path_;
    std::optional<ImportPlan> plan_;
    // The project's rate, used unless the user types one (which wins over a
    // session text's own).
    double project_rate_ = 24.0;
    bool rate_forced_ = false;

    QLineEdit* path_edit_ = nullptr;
    QComboBox* mode_combo_ = nullptr;
    QComboBox* cue_combo_ = nullptr;
    QComboBox* style_combo_ = nullptr;
    QComboBox* drop_combo_ = nullptr;
    QDoubleSpinBox* fps_spin_ = nullptr;
    QLabel* summary_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* import_button_ = nullptr;
};

}  // namespace tactline
