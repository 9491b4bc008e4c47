#pragma once
// FindTempoDialog: "Find Tempo" for one cue. Hits come from the cue's markers
// or are pasted as timecodes; "Find" ranks steady tempi from the cue's start
// by how many hits land on main beats, and choosing a row shows the tempo to
// set in the workstation with every hit's distance from its beat.
#include <QDialog>
#include <string>
#include <vector>

#include "model/tempo_finder.h"
#include "model/time_utils.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;

namespace tactline {

struct FindTempoRequest {
    std::string cue_title;
    std::string start_smpte;  // display time of the downbeat of bar 1
    int numerator = 4;
    int denominator = 4;
    std::vector<double> hits_s;  // display times, written into the hits field
    TimecodeFormat format;
};

class FindTempoDialog : public QDialog {
    Q_OBJECT

public:
    explicit FindTempoDialog(const FindTempoRequest& request, QWidget* parent = nullptr);

    // Runs the search with the fields as they stand and fills the table; a
    // field that does not read is named in the status line instead.
    void find();
    // Shows the tempo of a table row (as choosing it does).
    void choose_row(int row);

    const std::vector<TempoCandidate>& candidates() const { return candidates_; }
    QString status_text() const;
    QString tempo_text() const;

private:
    QLineEdit* start_edit_ = nullptr;
    QLineEdit* meter_edit_ = nullptr;
    QPlainTextEdit* hits_edit_ = nullptr;
    QDoubleSpinBox* min_spin_ = nullptr;
    QDoubleSpinBox* max_spin_ = nullptr;
    QDoubleSpinBox* step_spin_ = nullptr;
    QCheckBox* eighths_box_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* status_label_ = nullptr;
    QLabel* tempo_label_ = nullptr;
    QTableWidget* hits_table_ = nullptr;

    TimecodeFormat format_;
    TempoSearch search_;
    std::vector<TempoCandidate> candidates_;
};

// Rows the table shows at most: the best of the search.
inline constexpr size_t FIND_TEMPO_ROWS = 50;

}  // namespace tactline
