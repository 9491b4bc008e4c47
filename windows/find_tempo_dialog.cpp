/*
 * Builds the Find Tempo dialog from a FindTempoRequest and turns the typed fields into a
 * TempoSearch when Find is pressed. find() checks start, meter, hits and then the whole search, in
 * that order, and stops at the first failure with a red status line. When every check passes it
 * stores the search in search_ and up to FIND_TEMPO_ROWS candidates in candidates_, then lists
 * them. Selecting a row runs choose_row, which reads both stored values to write the workstation
 * tempo line and fill the per-hit table, so it relies on search_ and candidates_ coming from the
 * same find().
 */
#include "windows/find_tempo_dialog.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "model/text_utils.h"

namespace tactline {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Tempo spin boxes keep two decimals within 1 to 1000 bpm; the dialog starts the range at 60 and
// 180.
QDoubleSpinBox* tempo_spin(const char* name, double value) {
    auto* spin = new QDoubleSpinBox;
    spin->setObjectName(name);
    spin->setDecimals(2);
    spin->setRange(1.0, 1000.0);
    spin->setValue(value);
    spin->setSuffix(" bpm");
    return spin;
}

// Tables are read-only with single whole-row selection, so a click only moves the current row, and
// currentCellChanged carries that row to choose_row.
QTableWidget* table_with(const QStringList& headers, const char* name) {
    auto* table = new QTableWidget(0, headers.size());
    table->setObjectName(name);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    return table;
}

// The table takes ownership of each new item; setting a cell again replaces the old item.
void set_cell(QTableWidget* table, int row, int column, const std::string& text) {
    auto* item = new QTableWidgetItem(qs(text));
    item->setTextAlignment(Qt::AlignCenter);
    table->setItem(row, column, item);
}

// The sign is always printed, so hits either side of their beat read apart: 0.25 gives "+0.25" and
// -1.5 gives "-1.50".
std::string signed_frames(double frames) { return format_text("%+.2f", frames); }

}  // namespace

FindTempoDialog::FindTempoDialog(const FindTempoRequest& request, QWidget* parent)
    : QDialog(parent), format_(request.format) {
    setWindowTitle(qs("Find Tempo: " + request.cue_title));
    setMinimumSize(620, 560);
    auto* layout = new QVBoxLayout(this);

    auto* form = new QFormLayout;
    start_edit_ = new QLineEdit(qs(request.start_smpte));
    start_edit_->setObjectName("start");
    start_edit_->setToolTip("The downbeat of bar 1: beats are counted from here.");
    form->addRow("Start (bar 1):", start_edit_);
    // The meter is shown as "N/D", the same shape find() splits on '/' and reads back.
    meter_edit_ = new QLineEdit(
        qs(std::to_string(request.numerator) + "/" + std::to_string(request.denominator)));
    meter_edit_->setObjectName("meter");
    form->addRow("Meter:", meter_edit_);
    hits_edit_ = new QPlainTextEdit;
    hits_edit_->setObjectName("hits");
    hits_edit_->setPlaceholderText("Paste hit timecodes, one a line or separated by commas.");
    std::string hits;
    // Hits are written one per line in the dialog's format, which is the layout find() parses back
    // from this same field.
    for (double hit : request.hits_s) hits += smpte_whole_frames(hit, format_) + "\n";
    hits_edit_->setPlainText(qs(hits));
    hits_edit_->setFixedHeight(110);
    form->addRow("Hits:", hits_edit_);

    auto* range = new QHBoxLayout;
    min_spin_ = tempo_spin("min_bpm", 60.0);
    max_spin_ = tempo_spin("max_bpm", 180.0);
    step_spin_ = new QDoubleSpinBox;
    step_spin_->setObjectName("step_bpm");
    step_spin_->setDecimals(2);
    step_spin_->setRange(0.01, 10.0);
    // The step starts at its smallest allowed value, 0.01 bpm.
    step_spin_->setValue(0.01);
    eighths_box_ = new QCheckBox("Eighth-frame clicks");
    eighths_box_->setObjectName("eighth_frame_steps");
    eighths_box_->setToolTip("Try only tempi whose frame-click is whole eighths of a frame.");
    range->addWidget(min_spin_);
    range->addWidget(new QLabel("to"));
    range->addWidget(max_spin_);
    range->addWidget(new QLabel("step"));
    range->addWidget(step_spin_);
    range->addWidget(eighths_box_);
    form->addRow("Tempo range:", range);
    layout->addLayout(form);
    // The checkbox's toggled state feeds setDisabled directly, so checking it greys out the step
    // box and unchecking it restores it.
    connect(eighths_box_, &QCheckBox::toggled, step_spin_, &QWidget::setDisabled);

    auto* find_row = new QHBoxLayout;
    status_label_ = new QLabel(qs("Main beats counted at " + format_.describe() + "."));
    status_label_->setObjectName("status");
    status_label_->setWordWrap(true);
    auto* find_button = new QPushButton("Find");
    find_button->setObjectName("find_button");
    // As the default button, Find runs when Enter is pressed in the line edits.
    find_button->setDefault(true);
    find_row->addWidget(status_label_, 1);
    find_row->addWidget(find_button);
    layout->addLayout(find_row);
    connect(find_button, &QPushButton::clicked, this, &FindTempoDialog::find);

    table_ = table_with({"BPM", "Click", "Hits", "Near", "Mean Frames Off"}, "candidates");
    layout->addWidget(table_, 2);
    // When the table empties, currentCellChanged can report row -1; choose_row treats any row
    // outside candidates_ as a request to clear.
    connect(table_, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { choose_row(row); });

    tempo_label_ = new QLabel;
    tempo_label_->setObjectName("tempo");
    tempo_label_->setWordWrap(true);
    tempo_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tempo_label_->setStyleSheet("font-weight: bold;");
    layout->addWidget(tempo_label_);
    hits_table_ = table_with({"Hit", "Bar", "Beat", "Frames Off", "Class"}, "per_hit");
    layout->addWidget(hits_table_, 1);

    auto* close_row = new QHBoxLayout;
    close_row->addStretch();
    auto* close_button = new QPushButton("Close");
    close_row->addWidget(close_button);
    layout->addLayout(close_row);
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
}

QString FindTempoDialog::status_text() const { return status_label_->text(); }
QString FindTempoDialog::tempo_text() const { return tempo_label_->text(); }

// Everything is cleared first so a refused search leaves no rows or tempo from an earlier one.
// candidates_ is emptied before the rows go, so a currentCellChanged fired by setRowCount(0)
// reaches choose_row with no candidates and just clears.
void FindTempoDialog::find() {
    candidates_.clear();
    table_->setRowCount(0);
    hits_table_->setRowCount(0);
    tempo_label_->clear();
    // refuse returns void, which lets each check end find() with "return refuse(...)".
    auto refuse = [this](const std::string& why) {
        status_label_->setText(qs(why));
        status_label_->setStyleSheet("color: #D8000C;");
    };
    const std::string typed_start = start_edit_->text().toStdString();
    const std::string start(trim_blanks(typed_start));
    // The start is trimmed before it is checked, so surrounding blanks in the field are not an
    // error.
    if (auto error = timecode_text_error(start, format_, "Start")) return refuse(*error);
    TempoSearch search;
    search.fps = format_.true_fps();
    search.start_s = smpte_to_seconds(start, format_);
    const std::string typed_meter = meter_edit_->text().toStdString();
    const auto meter = split_text(trim_blanks(typed_meter), '/');
    // The meter must split into exactly two parts: "6/8" gives 6 and 8, while "4" or "4/4/4"
    // leaves both numbers empty and is refused.
    const auto num = meter.size() == 2 ? parse_whole_number(meter[0]) : std::nullopt;
    const auto den = meter.size() == 2 ? parse_whole_number(meter[1]) : std::nullopt;
    // Numerator must be 1 to 99 and denominator 1 to 64.
    if (!num || !den || *num < 1 || *num > 99 || *den < 1 || *den > 64) {
        // The message quotes the meter as typed, before trimming.
        return refuse("Meter '" + typed_meter + "' is not N/D.");
    }
    search.numerator = static_cast<int>(*num);
    search.denominator = static_cast<int>(*den);
    HitList hits = parse_hit_timecodes(hits_edit_->toPlainText().toStdString(), format_);
    if (!hits.error.empty()) return refuse(hits.error);
    search.hits_s = std::move(hits.times_s);
    search.min_bpm = min_spin_->value();
    search.max_bpm = max_spin_->value();
    search.step_bpm = step_spin_->value();
    search.eighth_frame_steps = eighths_box_->isChecked();
    // Checks that need the whole search come last, after every field has read; a period is added
    // to the returned text.
    if (auto problem = tempo_search_problem(search)) return refuse(*problem + ".");

    // search_ changes only after every check passes, so choose_row always describes the search
    // that produced candidates_.
    search_ = search;
    candidates_ = find_tempo(search, FIND_TEMPO_ROWS);
    // Clears the red colour a previous refusal left on the status line.
    status_label_->setStyleSheet("");
    // %g drops trailing zeros, so a 60 to 180 range with 12 hits and 50 rows reads "The best 50 of
    // 60-180 bpm for 12 hits."
    status_label_->setText(
        qs(format_text("The best %zu of %g-%g bpm for %zu hits.", candidates_.size(),
                       search.min_bpm, search.max_bpm, search.hits_s.size())));
    table_->setRowCount(static_cast<int>(candidates_.size()));
    for (int row = 0; row < static_cast<int>(candidates_.size()); ++row) {
        const TempoCandidate& c = candidates_[static_cast<size_t>(row)];
        set_cell(table_, row, 0, format_text("%.3f", c.bpm));
        set_cell(table_, row, 1, frame_click_text(c.click));
        set_cell(table_, row, 2, std::to_string(c.hits));
        set_cell(table_, row, 3, std::to_string(c.near));
        set_cell(table_, row, 4, format_text("%.2f", c.mean_frames_off));
    }
    // Making the first row current fires currentCellChanged, which runs choose_row(0) so a tempo
    // shows without a click.
    if (!candidates_.empty()) table_->setCurrentCell(0, 0);
}

void FindTempoDialog::choose_row(int row) {
    hits_table_->setRowCount(0);
    // Covers -1 from an emptied table as well as rows beyond the list.
    if (row < 0 || row >= static_cast<int>(candidates_.size())) {
        tempo_label_->clear();
        return;
    }
    const TempoCandidate& c = candidates_[static_cast<size_t>(row)];
    const std::string meter =
        std::to_string(search_.numerator) + "/" + std::to_string(search_.denominator);
    std::string text =
        format_text("Set the workstation to %.3f bpm (quarter note) in %s from %s", c.quarter_bpm,
                    meter.c_str(), smpte_whole_frames(search_.start_s, format_).c_str());
    // The main-beat rate is added only when it differs from the quarter-note rate the workstation
    // is told to use.
    if (c.quarter_bpm != c.bpm) text += format_text(" (%.3f main beats a minute)", c.bpm);
    text +=
        ": click " + frame_click_text(c.click) + format_text(", %d hits, %d near.", c.hits, c.near);
    tempo_label_->setText(qs(text));
    // One row per fit, each hit shown as timecode with its bar, beat, signed frame distance and
    // class.
    hits_table_->setRowCount(static_cast<int>(c.fits.size()));
    for (int i = 0; i < static_cast<int>(c.fits.size()); ++i) {
        const HitFit& fit = c.fits[static_cast<size_t>(i)];
        set_cell(hits_table_, i, 0, smpte_whole_frames(fit.time_s, format_));
        set_cell(hits_table_, i, 1, std::to_string(fit.bar));
        set_cell(hits_table_, i, 2, std::to_string(fit.beat));
        set_cell(hits_table_, i, 3, signed_frames(fit.frames_off));
        set_cell(hits_table_, i, 4, fit.hit_class);
    }
}

}  // namespace tactline
