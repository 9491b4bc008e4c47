/*
 * Builds and runs the sequence editor: a cue table with a cue settings pane, a markers pane (a
 * MarkerPanel) and a MIDI summary table, side by side in a horizontal splitter. The cue list lives
 * in cues_data_, a JSON array read from the project's cues file and kept sorted by start time.
 * Each edit to a cue goes the same way: the field values are read, write_guard_ may reload a newer
 * file from disk, the cue is found again by file name, its entry is changed, and
 * _save_and_propagate invalidates caches, writes the file, rebuilds the table and reselects the
 * cue. Selection changes pass through _settle_unapplied_edits, which can veto them while a typed
 * start time or click pattern is still unapplied. Launcher calls such as on_analysis_complete and
 * update_caches_for_file refill the caches and the marker stores that depend on the analyses.
 */
#include "editor/sequence_editor.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>

#include "editor/focus_out_plain_text_edit.h"
#include "editor/marker_icon_widget.h"
#include "editor/marker_panel.h"
#include "editor/sequence_rules.h"
#include "model/click_modes.h"
#include "model/cue_manager.h"
#include "model/limits.h"
#include "model/log.h"
#include "model/text_utils.h"

namespace tactline {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Saturates instead of wrapping: a stored value of 3000000000 becomes INT_MAX (2147483647), and
// the spin box then limits it further to its own range.
int clamp_to_int(long long value) {
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// The item has no owner until setItem hands it to a table.
QTableWidgetItem* centred_item(const std::string& text) {
    auto* item = new QTableWidgetItem(qs(text));
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

// Shown whenever the selected cue has no work record, so no earlier cue's duration stays visible.
constexpr const char* NO_DURATION = "<i>(Duration: N/A)</i>";
// Swapped for EXTRA_BARS_END_MARKER_TIP in on_cue_selection_changed when the file's analysis has
// an End marker tick.
constexpr const char* EXTRA_BARS_TIP =
    "Add silent bars after the natural end of the MIDI file (not used when the file has an "
    "'End' marker).";
constexpr const char* EXTRA_BARS_END_MARKER_TIP =
    "This file has an 'End' marker: the cue ends there, so extra end bars would change nothing. "
    "Remove the marker to add silent bars after the music.";
// A typed start time or click pattern that "Apply Changes" has not stored yet.
constexpr const char* UNAPPLIED_STYLE = "background-color: #FFF4CC;";

}  // namespace

// Keeps pointers to the settings and the analysis cache, so both must outlive the window
// (on_analysis_complete and on_settings_updated can swap them later).
SequenceEditorWindow::SequenceEditorWindow(const QString& directory_path, ojson& settings,
                                           InspectorCache& inspectors_cache, double video_duration,
                                           QWidget* parent)
    : QWidget(parent),
      settings_(&settings),
      inspectors_cache_(&inspectors_cache),
      video_duration_(video_duration) {
    // An empty path leaves directory_path_ unset; _write_cues_file then writes nothing, and
    // file_missing returns false for every cue.
    if (!directory_path.isEmpty()) directory_path_ = directory_path.toStdString();
    setMinimumSize(850, 600);
    // The widgets must exist before load_cues_data fills cue_table_ and clears the panes.
    _build_ui();
    if (directory_path_) {
        load_cues_data();
        _validate_sequence();
    } else {
        show_empty_state("Select a project directory to begin.");
    }
}

SequenceEditorWindow::~SequenceEditorWindow() = default;

// ---------------------------------------------------------------- layout

void SequenceEditorWindow::_build_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName("editor_splitter");
    layout->addWidget(splitter_);

    // Panes are added left to right: cues, markers, summary. _build_marker_pane adds its group to
    // the splitter itself, so it has to be called between the other two.
    splitter_->addWidget(_build_cue_pane());

    _build_marker_pane();

    splitter_->addWidget(_build_summary_pane());
    splitter_->setSizes({300, 300, 300});
}

void SequenceEditorWindow::_build_marker_pane() {
    markers_group_ = new QGroupBox("Markers");
    markers_group_->setObjectName("markers_group");
    auto* layout = new QVBoxLayout(markers_group_);
    // Each closure reads the editor's state at the moment it is called, so the panel follows the
    // current cue without being told about selection changes.
    MarkerPanelContext context;
    context.file_name = [this] { return current_file_name(); };
    // Gives 0 during a status view, with no current cue, or with a row beyond cues_data_.
    context.extra_end_bars = [this]() -> long long {
        const int row = _current_cue_row();
        if (row < 0 || static_cast<size_t>(row) >= cues_data_.size()) return 0;
        return cue_whole(cues_data_[static_cast<size_t>(row)], "extra_end_bars", 0);
    };
    context.settings = [this]() -> const ojson& { return *settings_; };
    context.analysis =
        [this](const std::string& file_name) -> std::shared_ptr<const MidiInspector> {
        auto it = inspectors_cache_->find(file_name);
        return it == inspectors_cache_->end() ? nullptr : it->second;
    };
    marker_panel_ = new MarkerPanel(std::move(context));
    layout->addWidget(marker_panel_);
    // Signal-to-signal connection: each time the panel writes markers into a file, the window
    // emits its own midi_file_updated.
    connect(marker_panel_, &MarkerPanel::midi_file_updated, this,
            &SequenceEditorWindow::midi_file_updated);
    // Stays disabled until a cue is selected; _clear_cue_selection_views disables it again.
    markers_group_->setEnabled(false);
    splitter_->addWidget(markers_group_);
}

QWidget* SequenceEditorWindow::_build_cue_pane() {
    auto* pane = new QWidget;
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* sequence_group = new QGroupBox("Cue Sequence");
    auto* sequence_layout = new QVBoxLayout(sequence_group);
    // Three columns normally; _show_status cuts this to one and _use_cue_columns brings back
    // three.
    cue_table_ = new QTableWidget(0, 3);
    cue_table_->setObjectName("cue_table");
    cue_table_->setHorizontalHeaderLabels({"File Name", "Music Start", "End Time"});
    cue_table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    cue_table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    cue_table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    cue_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    cue_table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are display only; cue values are changed through the settings pane.
    cue_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cue_table_->verticalHeader()->setVisible(false);
    cue_table_->setShowGrid(false);
    // When _settle_unapplied_edits returns false it has already restored or moved the selection
    // itself (and run the handling), so on_cue_selection_changed is skipped here.
    connect(cue_table_, &QTableWidget::currentItemChanged, this,
            [this](QTableWidgetItem* current, QTableWidgetItem*) {
                if (_settle_unapplied_edits(current)) on_cue_selection_changed(current);
            });
    sequence_layout->addWidget(cue_table_);
    auto* remove_row = new QHBoxLayout;
    remove_row->addStretch();
    remove_cue_button_ = new QPushButton("Remove Cue");
    remove_cue_button_->setObjectName("remove_cue_button");
    remove_cue_button_->setToolTip(
        "Remove the selected cue, whose MIDI file is missing, with all its settings. A cue "
        "whose file is missing otherwise keeps its settings until the file comes back.");
    remove_cue_button_->setEnabled(false);
    // _remove_missing_cue does nothing unless the current cue's file is missing from the project
    // directory.
    connect(remove_cue_button_, &QPushButton::clicked, this,
            &SequenceEditorWindow::_remove_missing_cue);
    remove_row->addWidget(remove_cue_button_);
    sequence_layout->addLayout(remove_row);
    layout->addWidget(sequence_group, 1);
    layout->addWidget(_build_cue_settings_panel());
    return pane;
}

QWidget* SequenceEditorWindow::_build_cue_settings_panel() {
    details_group_ = new QGroupBox("Cue Settings");
    details_group_->setObjectName("details_group");
    auto* layout = new QVBoxLayout(details_group_);

    overlap_warning_label_ = new QLabel;
    overlap_warning_label_->setObjectName("overlap_warning_label");
    overlap_warning_label_->setAlignment(Qt::AlignCenter);
    overlap_warning_label_->setWordWrap(true);
    overlap_warning_label_->setStyleSheet(
        "color: #D8000C; background-color: #FFBABA; border: 1px solid #D8000C; "
        "border-radius: 3px; padding: 8px;");
    // Hidden at first; _clear_cue_selection_views hides and empties it again.
    overlap_warning_label_->setVisible(false);
    layout->addWidget(overlap_warning_label_);

    auto* form = new QFormLayout;
    count_in_spin_ = new QSpinBox;
    count_in_spin_->setObjectName("count_in_spin");
    count_in_spin_->setRange(COUNT_IN_BARS_MIN, COUNT_IN_BARS_MAX);
    form->addRow("Count-in Bars:", count_in_spin_);
    extra_bars_spin_ = new QSpinBox;
    extra_bars_spin_->setObjectName("extra_end_bars_spin");
    extra_bars_spin_->setRange(EXTRA_END_BARS_MIN, EXTRA_END_BARS_MAX);
    extra_bars_spin_->setToolTip(EXTRA_BARS_TIP);
    form->addRow("Extra End Bars:", extra_bars_spin_);
    // The note explains the control above it.
    extra_bars_note_ = new QLabel("<i>(Adds bars after music ends)</i>");
    extra_bars_note_->setObjectName("extra_end_bars_note");
    form->addRow(QString(), extra_bars_note_);
    subdivision_check_ = new QCheckBox("Enable Subdivision Clicks");
    subdivision_check_->setObjectName("subdivision_check");
    form->addRow(subdivision_check_);
    click_mode_combo_ = new QComboBox;
    click_mode_combo_->setObjectName("click_mode_combo");
    // Items follow ALL_CLICK_MODES order, so index 0, which _clear_cue_selection_views selects, is
    // that list's first mode; cues are later selected by label text.
    for (ClickMode mode : ALL_CLICK_MODES) click_mode_combo_->addItem(click_mode_label(mode));
    click_mode_combo_->setToolTip(
        "The click at the cue's start: Audio heard, Visual flashed, Both, or Tacet (none).\n"
        "Click:Visual, Click:Audio, Click:Both and Click:Tacet markers change it from their beat "
        "on.");
    form->addRow("Click Mode:", click_mode_combo_);
    layout->addLayout(form);

    auto* manual = new QGroupBox("Manual Edit Fields");
    manual->setToolTip("Changes in this section must be applied with the button below.");
    auto* manual_form = new QFormLayout(manual);
    auto* start_row = new QHBoxLayout;
    start_time_edit_ = new QLineEdit;
    start_time_edit_->setObjectName("start_time_edit");
    // The validator allows only digits, ':', ';' and '.'; whether the text is a valid time is
    // decided by check_cue_edit when the changes are applied.
    start_time_edit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9:;.]*"), start_time_edit_));
    start_time_edit_->setPlaceholderText("HH:MM:SS:FF.sbff");
    start_time_edit_->setAlignment(Qt::AlignCenter);
    duration_label_ = new QLabel(NO_DURATION);
    duration_label_->setObjectName("duration_label");
    start_row->addWidget(start_time_edit_);
    start_row->addWidget(duration_label_);
    manual_form->addRow("Music Start (HH:MM:SS:FF.SF):", start_row);
    click_patterns_edit_ = new FocusOutPlainTextEdit;
    click_patterns_edit_->setObjectName("click_patterns_edit");
    click_patterns_edit_->setFixedHeight(80);
    click_patterns_edit_->setPlaceholderText(
        "Define patterns per time signature, one per line.\nExample:\n7/8: 2,3,2\n5/4: 3,2");
    click_patterns_edit_->setToolTip(
        "Define custom click patterns for specific time signatures.\n"
        "Format: <time_signature>: <pattern>\n"
        "Example: 7/8: 2,3,2\n"
        "Use commas to separate beat strengths (1=weak, 2=medium, 3=strong).\n"
        "The sum of the pattern numbers must match the time signature's numerator.");
    manual_form->addRow("Click Patterns:", click_patterns_edit_);
    layout->addWidget(manual);

    auto* apply_row = new QHBoxLayout;
    find_tempo_button_ = new QPushButton("Find Tempo\u2026");
    find_tempo_button_->setObjectName("find_tempo_button");
    find_tempo_button_->setToolTip(
        "Find the steady tempo from the cue's start that lands the most of its hits on beats.");
    apply_row->addWidget(find_tempo_button_);
    apply_row->addStretch();
    apply_button_ = new QPushButton("Apply Changes");
    apply_button_->setObjectName("apply_button");
    apply_button_->setToolTip("Apply changes to Start Time and Click Patterns.");
    apply_row->addWidget(apply_button_);
    layout->addLayout(apply_row);

    // These four controls save as soon as they change. on_cue_selection_changed and
    // _clear_cue_selection_views block their signals while setting them, so showing a cue writes
    // nothing.
    connect(count_in_spin_, &QSpinBox::valueChanged, this,
            [this](int) { _on_auto_save_field_changed(); });
    connect(extra_bars_spin_, &QSpinBox::valueChanged, this,
            [this](int) { _on_auto_save_field_changed(); });
    connect(subdivision_check_, &QCheckBox::stateChanged, this,
            [this](int) { _on_auto_save_field_changed(); });
    connect(click_mode_combo_, &QComboBox::currentIndexChanged, this,
            [this](int) { _on_auto_save_field_changed(); });
    connect(apply_button_, &QPushButton::clicked, this, [this] { _apply_changes(); });
    connect(find_tempo_button_, &QPushButton::clicked, this, [this] { open_find_tempo(); });
    // Typing only recolours the field; nothing is stored until Apply Changes.
    connect(start_time_edit_, &QLineEdit::textChanged, this, [this] { _mark_unapplied_fields(); });
    connect(click_patterns_edit_, &QPlainTextEdit::textChanged, this,
            [this] { _mark_unapplied_fields(); });

    // Disabled until a cue is selected.
    details_group_->setEnabled(false);
    return details_group_;
}

QWidget* SequenceEditorWindow::_build_summary_pane() {
    auto* group = new QGroupBox("MIDI File Summary");
    group->setObjectName("summary_group");
    auto* layout = new QVBoxLayout(group);
    auto* filter_row = new QHBoxLayout;
    show_all_measures_check_ = new QCheckBox("Show All Measures");
    show_all_measures_check_->setObjectName("show_all_measures_check");
    show_all_measures_check_->setChecked(true);
    show_all_measures_check_->setToolTip("Toggle to show only measures that contain events.");
    filter_row->addWidget(show_all_measures_check_);
    filter_row->addStretch();
    layout->addLayout(filter_row);

    // Column 3 ("Visual") keeps the default resize mode.
    summary_table_ = new QTableWidget(0, 5);
    summary_table_->setObjectName("summary_table");
    summary_table_->setHorizontalHeaderLabels({"Bar", "Beat", "Event", "Visual", "Off Beat"});
    summary_table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    summary_table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    summary_table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    summary_table_->horizontalHeader()->setSectionResizeMode(4, QHeaderView::ResizeToContents);
    summary_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    summary_table_->verticalHeader()->setVisible(false);
    layout->addWidget(summary_table_);

    connect(show_all_measures_check_, &QCheckBox::toggled, this,
            [this](bool) { on_summary_filter_changed(); });
    return group;
}

// Returns early when the table already has three columns and no status is shown; otherwise it
// restores the three cue columns after a one-column status view.
void SequenceEditorWindow::_use_cue_columns() {
    if (!status_shown_ && cue_table_->columnCount() == 3) return;
    status_shown_ = false;
    cue_table_->setColumnCount(3);
    cue_table_->setHorizontalHeaderLabels({"File Name", "Start Time", "End Time"});
    cue_table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    cue_table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    cue_table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
}

// ---------------------------------------------------------------- status views

void SequenceEditorWindow::show_loading_state() { _show_status("Analyzing MIDI files..."); }

void SequenceEditorWindow::show_empty_state(const QString& message) { _show_status(message); }

// Sets status_shown_, which makes _current_cue_row return -1 and on_cue_selection_changed clear
// the panes, so the status row is never treated as a cue.
void SequenceEditorWindow::_show_status(const QString& message) {
    // The rows and the selected cue's panes are cleared before the table is turned into a status
    // view.
    cue_table_->clearContents();
    cue_table_->setRowCount(0);
    _clear_cue_selection_views();
    status_shown_ = true;
    cue_table_->setColumnCount(1);
    cue_table_->setHorizontalHeaderLabels({"Status"});
    cue_table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    cue_table_->setRowCount(1);
    auto* item = new QTableWidgetItem(message);
    QFont font = item->font();
    font.setItalic(true);
    item->setFont(font);
    // The status row stands for no cue, so it cannot be selected.
    item->setFlags(Qt::ItemIsEnabled);
    cue_table_->setItem(0, 0, item);
    details_group_->setEnabled(false);
}

// ---------------------------------------------------------------- state readers

double SequenceEditorWindow::frame_rate() const { return editor_frame_rate(*settings_); }

// Returns -1 during a status view or when there is no current item; callers still check the row
// against cues_data_.size().
int SequenceEditorWindow::_current_cue_row() const {
    if (status_shown_ || !cue_table_->currentItem()) return -1;
    return cue_table_->currentRow();
}

// Empty when no valid cue row is current.
std::string SequenceEditorWindow::current_file_name() const {
    const int row = _current_cue_row();
    if (row < 0 || static_cast<size_t>(row) >= cues_data_.size()) return {};
    return cue_file_name(cues_data_[static_cast<size_t>(row)]);
}

// The pointer comes from the shared_ptr held in the cache and is only valid while the cache keeps
// that entry.
const MidiInspector* SequenceEditorWindow::_analysis_for(const std::string& file_name) const {
    auto it = inspectors_cache_->find(file_name);
    return it == inspectors_cache_->end() ? nullptr : it->second.get();
}

// Points into work_data_cache_, so it must not be kept after that entry is erased or replaced.
const Work* SequenceEditorWindow::_cached_work_for(const std::string& file_name) const {
    auto it = work_data_cache_.find(file_name);
    return it == work_data_cache_.end() ? nullptr : &it->second;
}

// Returns a copy of the first entry with that file name, or an empty object, so records built for
// files without a cue use default values.
ojson SequenceEditorWindow::_entry_for_file(const std::string& file_name) const {
    for (const ojson& entry : cues_data_) {
        if (cue_file_name(entry) == file_name) return entry;
    }
    return ojson::object();
}

// ---------------------------------------------------------------- loading

void SequenceEditorWindow::_sort_cues_data() {
    // Sorts by start time, reading the start texts in the editor's timecode setting.
    sort_cues_by_start(cues_data_, editor_timecode(*settings_));
}

// False without a project or a name, so such cues are never greyed out. With the error_code
// overload a filesystem error also returns false, so an unreadable path counts as missing.
bool SequenceEditorWindow::file_missing(const std::string& file_name) const {
    if (!directory_path_ || file_name.empty()) return false;
    std::error_code ec;
    return !std::filesystem::is_regular_file(std::filesystem::path(*directory_path_) / file_name,
                                             ec);
}

// The cells come from cue_table_row, which may store a duration in placed_durations_.
void SequenceEditorWindow::_fill_cue_row(int row, const ojson& entry) {
    const std::string name = cue_file_name(entry);
    const CueTableRow shown =
        cue_table_row(entry, _analysis_for(name), editor_timecode(*settings_), &placed_durations_);
    const bool missing = file_missing(name);
    cue_table_->setItem(row, 0, new QTableWidgetItem(qs(shown.file_name)));
    QTableWidgetItem* start = centred_item(shown.start);
    if (shown.start_warning) {
        // Hand-edited texts are read as they stand; the cell says how.
        start->setToolTip(qs(*shown.start_warning));
        start->setForeground(QColor(0xD8, 0x00, 0x0C));
    }
    cue_table_->setItem(row, 1, start);
    // A missing file shows FILE_MISSING in place of the end time.
    cue_table_->setItem(row, 2, centred_item(missing ? FILE_MISSING : shown.end));
    if (!shown.warnings.empty()) {
        QString lines;
        // Every line starts with a newline, which mid(1) strips from the first one: warnings {"a",
        // "b"} give "\nWarning: a\nWarning: b" and the tooltip "Warning: a\nWarning: b". The
        // orange background marks all three cells.
        for (const std::string& line : shown.warnings) lines += "\nWarning: " + qs(line);
        for (int column = 0; column < 3; ++column) {
            QTableWidgetItem* item = cue_table_->item(row, column);
            item->setToolTip(lines.mid(1));
            item->setBackground(QColor(255, 200, 120));
        }
    }
    // Applied after the start warning's red text, so a missing file's grey colour wins.
    if (missing) {
        for (int column = 0; column < 3; ++column) {
            cue_table_->item(row, column)->setForeground(QBrush(QColor("#888888")));
        }
        QFont italic = cue_table_->item(row, 2)->font();
        italic.setItalic(true);
        cue_table_->item(row, 2)->setFont(italic);
    }
}

void SequenceEditorWindow::load_cues_data() {
    // The current file name and whether a cue was current are saved first, because clearing the
    // table loses both.
    const std::string previous = current_file_name();
    const bool had_current = _current_cue_row() >= 0;

    // With signals blocked, clearing and refilling the table does not fire currentItemChanged, so
    // neither the unapplied-edits prompt nor the selection handling runs for the passing states.
    cue_table_->blockSignals(true);
    cue_table_->clearContents();
    cue_table_->setRowCount(0);
    _use_cue_columns();
    cues_data_ = directory_path_ ? cue_list(load_cues(*directory_path_)) : ojson::array();
    // loaded_cues_ records what the file held at this load; _write_cues_file updates it after each
    // successful save.
    loaded_cues_ = cues_data_;
    // Sorting before filling keeps each table row at the same index as its entry in cues_data_.
    _sort_cues_data();
    cue_table_->setRowCount(static_cast<int>(cues_data_.size()));
    for (size_t i = 0; i < cues_data_.size(); ++i) {
        _fill_cue_row(static_cast<int>(i), cues_data_[i]);
    }
    cue_table_->blockSignals(false);

    // The previous cue is found again by file name because a reload or re-sort can move its row;
    // if it is gone, or no cue was current, the panes are cleared.
    if (had_current) {
        for (size_t i = 0; i < cues_data_.size(); ++i) {
            if (cue_file_name(cues_data_[i]) == previous) {
                _select_row(static_cast<int>(i));
                return;
            }
        }
    }
    _clear_cue_selection_views();
}

void SequenceEditorWindow::_select_row(int row) {
    // The cell may already be current (its item was replaced under blocked
    // signals); the selection handling must still run for the new content.
    if (cue_table_->currentRow() == row && cue_table_->currentColumn() == 0 &&
        cue_table_->currentItem()) {
        on_cue_selection_changed(cue_table_->currentItem());
    } else {
        // Changing the current cell emits currentItemChanged, which goes through
        // _settle_unapplied_edits to on_cue_selection_changed.
        cue_table_->setCurrentCell(row, 0);
    }
}

// Without a project this reports written although nothing is written; held means write_guard_
// refused the write. The file is read again and only frame_rate and cues are replaced, so its
// other keys stay as they are.
SequenceEditorWindow::WriteOutcome SequenceEditorWindow::_write_cues_file() {
    if (!directory_path_) return WriteOutcome::written;
    if (write_guard_ && !write_guard_()) return WriteOutcome::held;
    const std::filesystem::path dir(*directory_path_);
    ojson data = load_cues(dir);
    data["frame_rate"] = frame_rate();
    data["cues"] = cues_data_;
    if (!save_cues(dir, data)) return WriteOutcome::failed;
    // Updated only after a successful save, so loaded_cues_ keeps matching what is on disk.
    loaded_cues_ = cues_data_;
    return WriteOutcome::written;
}

// The guard's answer is ignored here. If it refuses, _write_cues_file asks again later and then
// reports held. Returns -1 when the cue is no longer in the list.
int SequenceEditorWindow::_row_after_guard(const std::string& file_name) {
    // A newer file on disk is loaded first (the guard refreshes this
    // editor), so the user's change lands on it instead of replacing it.
    if (write_guard_) write_guard_();
    for (size_t i = 0; i < cues_data_.size(); ++i) {
        if (cue_file_name(cues_data_[i]) == file_name) return static_cast<int>(i);
    }
    return -1;
}

void SequenceEditorWindow::_remove_missing_cue() {
    const std::string file_name = current_file_name();
    if (file_name.empty() || !file_missing(file_name) || !directory_path_) return;
    if (_row_after_guard(file_name) < 0) return;
    // This second call's answer decides whether the removal goes ahead.
    if (write_guard_ && !write_guard_()) return;
    // remove_cue changes the file directly, so the list is then reloaded from disk and not edited
    // in memory.
    remove_cue(*directory_path_, file_name);
    load_cues_data();
    _validate_sequence();
    emit data_saved();
}

// ---------------------------------------------------------------- selection

void SequenceEditorWindow::_clear_cue_selection_views() {
    // Nothing of the last cue may linger in a pane that stands for no cue.
    shown_cue_file_.reset();
    {
        // Blocked so these resets do not reach _on_auto_save_field_changed and write into a cue.
        const QSignalBlocker b1(count_in_spin_), b2(extra_bars_spin_), b3(subdivision_check_),
            b4(click_mode_combo_);
        count_in_spin_->setValue(0);
        extra_bars_spin_->setValue(0);
        subdivision_check_->setChecked(false);
        click_mode_combo_->setCurrentIndex(0);
    }
    start_time_edit_->clear();
    click_patterns_edit_->clear();
    overlap_warning_label_->clear();
    overlap_warning_label_->setVisible(false);
    details_group_->setEnabled(false);
    markers_group_->setEnabled(false);
    remove_cue_button_->setEnabled(false);
    details_group_->setTitle("Cue Settings");
    duration_label_->setText(NO_DURATION);
    marker_panel_->clear_marker_table();
    // Also drops any cell spans that were set in the summary table before its rows are removed.
    summary_table_->clearSpans();
    summary_table_->setRowCount(0);
}

// Fills the settings pane, the marker table and the summary for the cue in the current row; a null
// item or a status view clears them all.
void SequenceEditorWindow::on_cue_selection_changed(QTableWidgetItem* current) {
    if (!current || status_shown_) {
        _clear_cue_selection_views();
        return;
    }
    const int row = current->row();
    // An out-of-range row is logged and ignored, and the panes keep what they showed.
    if (row < 0 || static_cast<size_t>(row) >= cues_data_.size()) {
        log(
            format_text("⚠️  Warning: Cue selection index (%d) is out of bounds for cues_data "
                        "(len: %zu). Ignoring.",
                        row, cues_data_.size()));
        return;
    }
    _refresh_current_cue_overlap_view();

    const ojson& entry = cues_data_[static_cast<size_t>(row)];
    const std::string file_name = cue_file_name(entry);
    // The same cue shown again (after a save or a refresh) keeps what was
    // typed but not applied; another cue shows its own values.
    const bool same_cue = shown_cue_file_ == file_name;
    // The typed texts are saved before the entry's values overwrite the fields, so they can be
    // restored below.
    const QString typed_start = start_time_edit_->text();
    const QString typed_patterns = click_patterns_edit_->toPlainText();
    // Signals stay blocked until every field is set, so showing a cue does not auto-save it.
    count_in_spin_->blockSignals(true);
    extra_bars_spin_->blockSignals(true);
    subdivision_check_->blockSignals(true);
    click_mode_combo_->blockSignals(true);
    details_group_->setEnabled(true);
    details_group_->setTitle(qs("Settings for: " + file_name));
    // An entry without a start shows "00:00:00:00.00"; count-in defaults to 2 bars and extra end
    // bars to 0.
    start_time_edit_->setText(qs(cue_start_text(entry, "00:00:00:00.00")));
    count_in_spin_->setValue(clamp_to_int(cue_whole(entry, "count_in_bars", 2)));
    extra_bars_spin_->setValue(clamp_to_int(cue_whole(entry, "extra_end_bars", 0)));
    subdivision_check_->setChecked(cue_flag(entry, "enable_subdivisions", false));
    click_mode_combo_->setCurrentText(click_mode_label(cue_click_mode(entry)));
    const ojson patterns = cue_click_patterns(entry);
    QStringList lines;
    // Each signature becomes one "signature: pattern" line. A string pattern is shown as it
    // stands; any other value, such as an array, is shown as compact JSON.
    for (const auto& [signature, pattern] : patterns.items()) {
        const std::string text =
            pattern.is_string() ? pattern.get<std::string>() : dump_json_compact(pattern);
        lines << qs(signature + ": " + text);
    }
    click_patterns_edit_->setPlainText(lines.join("\n"));
    // The stored texts are taken from the entry's own values before any typed text is restored, so
    // _mark_unapplied_fields compares the typed text with what the cue holds.
    stored_start_text_ = start_time_edit_->text();
    stored_patterns_text_ = click_patterns_edit_->toPlainText();
    shown_cue_file_ = file_name;
    if (same_cue) {
        start_time_edit_->setText(typed_start);
        click_patterns_edit_->setPlainText(typed_patterns);
    }
    _mark_unapplied_fields();
    // An End marker cuts the work; bars added after the music would never sound.
    const MidiInspector* analysis = _analysis_for(file_name);
    const bool end_marker = analysis && analysis->end_marker_tick.has_value();
    extra_bars_spin_->setEnabled(!end_marker);
    extra_bars_spin_->setToolTip(end_marker ? EXTRA_BARS_END_MARKER_TIP : EXTRA_BARS_TIP);
    extra_bars_note_->setEnabled(!end_marker);
    count_in_spin_->blockSignals(false);
    extra_bars_spin_->blockSignals(false);
    subdivision_check_->blockSignals(false);
    click_mode_combo_->blockSignals(false);

    if (const Work* work = _cached_work_for(file_name)) {
        // A negative duration counts as 0. For 125.7 s: minutes = floor(2.095) = 2, secs = (long
        // long)(5.7) = 5, shown as "02:05".
        const double seconds = std::max(0.0, work->duration_seconds);
        const long long minutes = static_cast<long long>(std::floor(seconds / 60.0));
        const long long secs = static_cast<long long>(seconds - minutes * 60.0);
        duration_label_->setText(
            qs(format_text("<b>(Natural Duration: %02lld:%02lld)</b>", minutes, secs)));
    } else {
        // Without a work record the previous cue's duration must not linger.
        duration_label_->setText(NO_DURATION);
    }
    // The marker table and the summary are refreshed for the file last, after the settings fields.
    marker_panel_->populate_marker_table(file_name);
    populate_visual_summary(file_name);
}

// Returns true when the caller should run the normal selection handling. It returns false when the
// user cancelled or when this function already handled the selection.
bool SequenceEditorWindow::_settle_unapplied_edits(QTableWidgetItem* current) {
    // With no cue shown there are no typed values to lose.
    if (!shown_cue_file_ || status_shown_) return true;
    if (start_time_edit_->text() == stored_start_text_ &&
        click_patterns_edit_->toPlainText() == stored_patterns_text_) {
        return true;
    }
    const int next_row = current ? current->row() : -1;
    const std::string next = next_row >= 0 && static_cast<size_t>(next_row) < cues_data_.size()
                                 ? cue_file_name(cues_data_[static_cast<size_t>(next_row)])
                                 : std::string();
    // Moving to the same cue, for example when it is reselected after a save, keeps the typed
    // values, which on_cue_selection_changed restores.
    if (next == *shown_cue_file_) return true;
    int shown_row = -1;
    for (size_t i = 0; i < cues_data_.size(); ++i) {
        if (cue_file_name(cues_data_[i]) == *shown_cue_file_) shown_row = static_cast<int>(i);
    }
    // The shown cue has left the list, so there is nothing left to apply the values to.
    if (shown_row < 0) return true;

    const std::string shown = *shown_cue_file_;
    QMessageBox box(QMessageBox::Question, "Unapplied Changes",
                    qs("Apply the changes to '" + strip_last_extension(shown) + "'?"),
                    QMessageBox::Apply | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setObjectName("apply_prompt");
    box.setInformativeText("The start time or the click patterns were typed but not applied.");
    box.setDefaultButton(QMessageBox::Apply);
    const int answer = box.exec();
    // Discard lets the move go ahead; the new cue shows its own values because shown_cue_file_
    // names a different file.
    if (answer == QMessageBox::Discard) return true;
    {
        // Back to the cue the typed values belong to, as if never left.
        const QSignalBlocker blocker(cue_table_);
        cue_table_->setCurrentCell(shown_row, 0);
    }
    // Cancel, a failed validation or an empty target leaves the shown cue selected. After a
    // successful apply the target is found by name, because the save can re-sort the rows;
    // _select_row then runs the selection handling, so false is still returned.
    if (answer != QMessageBox::Apply || !_apply_changes() || next.empty()) return false;
    for (size_t i = 0; i < cues_data_.size(); ++i) {
        if (cue_file_name(cues_data_[i]) == next) {
            _select_row(static_cast<int>(i));
            break;
        }
    }
    return false;
}

// Sets a dynamic "unapplied" property and a yellow background on each field whose text differs
// from the stored value; with no cue shown, neither field is marked.
void SequenceEditorWindow::_mark_unapplied_fields() {
    auto mark = [](QWidget* field, bool unapplied) {
        field->setProperty("unapplied", unapplied);
        field->setStyleSheet(unapplied ? UNAPPLIED_STYLE : "");
    };
    mark(start_time_edit_, shown_cue_file_ && start_time_edit_->text() != stored_start_text_);
    mark(click_patterns_edit_,
         shown_cue_file_ && click_patterns_edit_->toPlainText() != stored_patterns_text_);
}

// ---------------------------------------------------------------- edits

void SequenceEditorWindow::_on_auto_save_field_changed() {
    // Saves the count-in, subdivision, extra end bars and click mode fields into the current cue
    // as soon as one of them changes.
    const int row = _current_cue_row();
    if (row < 0 || static_cast<size_t>(row) >= cues_data_.size()) return;
    log(std::string("   [UI TRACE] Subdivision checkbox state changed to: ") +
        (subdivision_check_->isChecked() ? "True" : "False"));
    // The values are read before the guard runs: a reload there passes through
    // on_cue_selection_changed, which sets the fields back to the file's values.
    const int count_in = count_in_spin_->value();
    const bool subdivisions = subdivision_check_->isChecked();
    const int extra_bars = extra_bars_spin_->value();
    // The cue is found again by name, since the guard may have reloaded and reordered cues_data_.
    const int target = _row_after_guard(current_file_name());
    if (target < 0) return;
    ojson& entry = cues_data_[static_cast<size_t>(target)];
    // A hand-edited entry that is not an object cannot take the values.
    if (!entry.is_object()) return;
    entry["count_in_bars"] = count_in;
    entry["enable_subdivisions"] = subdivisions;
    entry["extra_end_bars"] = extra_bars;
    // A cue that never chose a mode keeps its entry as it was.
    const ClickMode mode = click_mode_from_name(click_mode_combo_->currentText().toStdString())
                               .value_or(ClickMode::audio);
    if (mode != ClickMode::audio || entry.contains("click_mode")) {
        entry["click_mode"] = click_mode_name(mode);
    }
    _save_and_propagate(target);
}

// Validates the typed start time and click patterns and stores them in the current cue. Returns
// true only when they were stored.
bool SequenceEditorWindow::_apply_changes() {
    const int row = _current_cue_row();
    if (row < 0 || static_cast<size_t>(row) >= cues_data_.size()) return false;
    const CueEditCheck check = check_cue_edit(start_time_edit_->text().toStdString(),
                                              click_patterns_edit_->toPlainText().toStdString(),
                                              editor_timecode(*settings_));
    if (!check.errors.empty()) {
        QMessageBox::warning(this, "Validation Error", qs(cue_edit_error_text(check.errors)));
        return false;
    }
    // The typed texts are saved because the guard's reload below resets the fields.
    const QString typed_start = start_time_edit_->text();
    const QString typed_patterns = click_patterns_edit_->toPlainText();
    const int target = _row_after_guard(current_file_name());
    if (target < 0) return false;
    // A reload shows the file's values; the typed ones are what is applied.
    start_time_edit_->setText(typed_start);
    click_patterns_edit_->setPlainText(typed_patterns);
    ojson& entry = cues_data_[static_cast<size_t>(target)];
    if (!entry.is_object()) return false;
    const std::string file_name = cue_file_name(entry);
    log("✅ Validation passed. Applying changes to Start/End Time and Click Patterns.");
    log("   -> New Start Time for cue: " + check.start_time);
    log("   [DEBUG-NAV] SequenceEditor saving cue '" + file_name +
        "' with Music Start: " + check.start_time);
    // Stores the normalised start from check_cue_edit, not the raw typed text. A stored end time
    // is removed whenever the start is set, here and in apply_cue_starts.
    entry["start_time_smpte"] = check.start_time;
    entry["click_patterns"] = check.click_patterns;
    entry.erase("end_time_smpte");
    // Applied: the fields show the stored values again (as normalised).
    shown_cue_file_.reset();
    _save_and_propagate(target);
    // Run after _save_and_propagate, which has re-sorted the cues and reselected this one.
    _refresh_current_cue_overlap_view();
    return true;
}

// Sets start texts, given as file name and start pairs, in one save. Returns false when there are
// no starts, no project, the guard refuses, or no name matches a cue. The texts are stored as
// given, without check_cue_edit.
bool SequenceEditorWindow::apply_cue_starts(
    const std::vector<std::pair<std::string, std::string>>& starts) {
    if (starts.empty() || !directory_path_) return false;
    // A newer file on disk is loaded first, so the starts land on it.
    if (write_guard_ && !write_guard_()) return false;
    int first = -1;
    for (const auto& [file_name, start] : starts) {
        // Every entry with a matching name is updated. first is the row of the first match, in the
        // order the starts are given, and that cue is reselected after the save.
        for (size_t i = 0; i < cues_data_.size(); ++i) {
            ojson& entry = cues_data_[i];
            if (!entry.is_object() || cue_file_name(entry) != file_name) continue;
            entry["start_time_smpte"] = start;
            entry.erase("end_time_smpte");
            // The work record is dropped here and rebuilt during _save_and_propagate; the summary
            // is rebuilt now when the file has an analysis.
            work_data_cache_.erase(file_name);
            if (const MidiInspector* analysis = _analysis_for(file_name)) {
                _cache_summary(file_name, *analysis, entry);
            }
            if (first < 0) first = static_cast<int>(i);
        }
    }
    if (first < 0) return false;
    log("✅ [Sequence Editor] Imported the start of " + std::to_string(starts.size()) + " cue(s).");
    // The details pane shows the stored values again.
    shown_cue_file_.reset();
    _save_and_propagate(first);
    return true;
}

// Selects the file's cue first. If there is no cue with that name, or the unapplied-edits prompt
// vetoes the move, the current file differs and nothing is imported.
bool SequenceEditorWindow::import_markers(const std::string& file_name,
                                          const std::vector<MarkerEvent>& markers) {
    for (size_t i = 0; i < cues_data_.size(); ++i) {
        if (cue_file_name(cues_data_[i]) == file_name) {
            _select_row(static_cast<int>(i));
            break;
        }
    }
    if (current_file_name() != file_name) return false;
    return marker_panel_->import_markers(file_name, markers);
}

// Saves after a cue edit: drops caches that depend on that cue, writes the file, rebuilds the
// table and reselects the cue by name.
void SequenceEditorWindow::_save_and_propagate(int row) {
    if (row < 0 || static_cast<size_t>(row) >= cues_data_.size()) return;
    // A copy, because sorting below moves entries inside cues_data_.
    const ojson edited = cues_data_[static_cast<size_t>(row)];
    const std::string file_name = cue_file_name(edited);

    // The dropped work record is rebuilt in the loop below for every analysed file that has none.
    if (work_data_cache_.erase(file_name)) {
        log("   [Cache] Invalidated work_data_cache for '" + file_name +
            "' due to settings change.");
    }
    // A summary is rebuilt only when one was cached; a file whose summary was never cached still
    // has none afterwards.
    if (visual_summary_cache_.erase(file_name)) {
        log("   [Cache] Invalidated visual_summary_cache for '" + file_name +
            "' due to settings change.");
        if (const MidiInspector* analysis = _analysis_for(file_name)) {
            _cache_summary(file_name, *analysis, edited);
            log("   [Cache] Regenerated visual_summary_cache for '" + file_name + "'.");
        }
    }

    // Sorted before writing, so the file lists cues in start order and the rebuilt rows match it.
    _sort_cues_data();
    const WriteOutcome written = _write_cues_file();
    if (written == WriteOutcome::written) {
        log("💾 Saved cues.json due to change in '" + file_name + "'");
    } else if (written == WriteOutcome::held) {
        log("⏸️ [Sequence Editor] cues.json cannot be read; the change to '" + file_name +
            "' is kept in the editor and not written.");
    }

    int found = -1;
    // Blocked while rebuilding so the passing states do not trigger the selection handlers;
    // _select_row afterwards shows the edited cue once.
    cue_table_->blockSignals(true);
    cue_table_->clearContents();
    cue_table_->setRowCount(0);
    _use_cue_columns();
    cue_table_->setRowCount(static_cast<int>(cues_data_.size()));
    for (size_t i = 0; i < cues_data_.size(); ++i) {
        const ojson& entry = cues_data_[i];
        const std::string name = cue_file_name(entry);
        const MidiInspector* analysis = _analysis_for(name);
        if (analysis && !_cached_work_for(name)) {
            log("   [Cache] work_data_cache for '" + name +
                "' not found. Regenerating on the fly.");
            work_data_cache_[name] = editor_work_record(*analysis, name, entry);
        }
        _fill_cue_row(static_cast<int>(i), entry);
        if (name == file_name) found = static_cast<int>(i);
    }
    cue_table_->blockSignals(false);
    if (found >= 0) _select_row(found);

    _validate_sequence();
    emit data_saved();
    // The error comes after the refresh, so the table already shows the edit the file lacks.
    if (written == WriteOutcome::failed) {
        // The edit stays in the editor; the user must learn that the file lags.
        QMessageBox::critical(
            this, "Save Error",
            qs("Could not save the cue list to " + std::string(CUES_FILENAME) + " in '" +
               *directory_path_ +
               "'. Your change is kept in the editor; check that the folder exists and can be "
               "written, then change the cue again to save it."));
    }
}

// ---------------------------------------------------------------- launcher calls

void SequenceEditorWindow::on_analysis_complete(const QString& directory_path,
                                                InspectorCache& inspectors_cache) {
    // Reset first, so an empty path leaves no project at all.
    directory_path_.reset();
    if (!directory_path.isEmpty()) directory_path_ = directory_path.toStdString();
    log("⚙️ [Sequence Editor] Pre-caching work data and marker managers...");
    inspectors_cache_ = &inspectors_cache;
    work_data_cache_.clear();
    visual_summary_cache_.clear();
    placed_durations_.clear();
    // Every file gets a new marker store on the new analyses, replacing the old stores.
    marker_panel_->reset_marker_managers(*inspectors_cache_);

    status_shown_ = true;  // forces the three cue columns with their analysed headers
    _use_cue_columns();
    // Loaded before the loop so _entry_for_file sees the current cue settings.
    load_cues_data();

    for (const auto& [file_name, analysis] : *inspectors_cache_) {
        // A cache entry without an analysis gets no work record and no summary.
        if (!analysis) continue;
        const ojson entry = _entry_for_file(file_name);
        work_data_cache_[file_name] = editor_work_record(*analysis, file_name, entry);
        _cache_summary(file_name, *analysis, entry);
    }
    log("✅ [Sequence Editor] Caching complete.");
    _validate_sequence();
    setEnabled(true);
    // Selects the first row even when load_cues_data reselected an earlier cue; _select_row
    // re-runs the handling when row 0 is already current.
    if (!cues_data_.empty()) _select_row(0);
}

void SequenceEditorWindow::set_video_duration(double seconds) {
    // NaN or infinity is stored as 0 before the sequence is checked again.
    video_duration_ = std::isfinite(seconds) ? seconds : 0.0;
    _validate_sequence();
}

void SequenceEditorWindow::update_caches_for_file(const std::string& file_name,
                                                  std::shared_ptr<const MidiInspector> inspector) {
    log("⚙️ [Sequence Editor] Updating caches for modified file: " + file_name);
    // A null inspector leaves every cache unchanged.
    if (!inspector) return;
    (*inspectors_cache_)[file_name] = inspector;
    // Drops only this file's placed duration; other files keep theirs.
    placed_durations_.forget(file_name);
    const ojson entry = _entry_for_file(file_name);
    work_data_cache_[file_name] = editor_work_record(*inspector, file_name, entry);
    marker_panel_->replace_marker_manager(file_name, inspector);
    _cache_summary(file_name, *inspector, entry);
}

void SequenceEditorWindow::refresh_all_views() {
    log("🔄 [Sequence Editor] Refreshing all UI views...");
    load_cues_data();
    _validate_sequence();
    // The cue table is reloaded from disk, and only the current cue's summary is rebuilt.
    if (_current_cue_row() >= 0) populate_visual_summary(current_file_name());
}

void SequenceEditorWindow::on_settings_updated(ojson& settings) {
    log("⚙️ [Sequence Editor] Received settings update from preferences.");
    // Only the current file's summary is rebuilt below; other cached summaries keep values built
    // with the earlier settings.
    settings_ = &settings;
    if (_current_cue_row() < 0) return;
    const std::string file_name = current_file_name();
    const MidiInspector* analysis = _analysis_for(file_name);
    if (analysis && _cached_work_for(file_name)) {
        log("   -> Regenerating visual summary cache for '" + file_name + "' with new settings...");
        _cache_summary(file_name, *analysis, _entry_for_file(file_name));
    }
    marker_panel_->populate_marker_table(file_name);
    populate_visual_summary(file_name);
}

}  // namespace tactline
