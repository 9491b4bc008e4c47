/*
 * Previews a spotting-list import. The constructor builds the file row, the import options, a
 * summary line and a read-only five-column table, and reads the project's frame rate and cue
 * files. Each change of file, mode, cue, hit style, drop-frame mode or frame rate calls refresh.
 * refresh rereads the project and the list, plans with plan_starts or plan_hits, and shows either
 * the plan or a problem. plan_ holds the plan shown and is reset on any problem, and Import is
 * enabled only for a plan that changes something.
 */
#include "app/spotting_import_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/qt_paths.h"
#include "model/cue_manager.h"
#include "model/limits.h"
#include "model/settings.h"

namespace tactline {
namespace fs = std::filesystem;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Must match the five header labels and the cells built for each row in _show_plan.
constexpr int COLUMN_COUNT = 5;
// Grey for rows that will not be applied; the other colour marks the warnings column.
const QColor SKIPPED_TEXT(120, 120, 120);
const QColor WARNING_TEXT(176, 80, 0);

}  // namespace

SpottingImportDialog::SpottingImportDialog(SpottingImportContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context)) {
    setWindowTitle("Import Spotting");
    setMinimumSize(900, 500);
    auto* layout = new QVBoxLayout(this);

    auto* file_row = new QHBoxLayout;
    path_edit_ = new QLineEdit;
    path_edit_->setReadOnly(true);
    path_edit_->setPlaceholderText(
        "An edit list, a session text, a marker list or a delimited list");
    auto* choose = new QPushButton("Choose…");
    file_row->addWidget(new QLabel("Spotting list:"));
    file_row->addWidget(path_edit_, 1);
    file_row->addWidget(choose);
    layout->addLayout(file_row);

    auto* options = new QGridLayout;
    mode_combo_ = new QComboBox;
    // Each item's data is the enum's int value, cast back to ImportMode, HitStyle or DropFrameMode
    // in refresh.
    mode_combo_->addItem("Cue starts", static_cast<int>(ImportMode::starts));
    mode_combo_->addItem("Hits as markers of one cue", static_cast<int>(ImportMode::hits));
    cue_combo_ = new QComboBox;
    style_combo_ = new QComboBox;
    style_combo_->addItem("Punch (StandardPunch GUNSHOT)", static_cast<int>(HitStyle::punch));
    style_combo_->addItem("Streamer (StandardStreamer<punch> GUNSHOT)",
                          static_cast<int>(HitStyle::streamer));
    style_combo_->addItem("Text only (GUNSHOT)", static_cast<int>(HitStyle::plain));
    fps_spin_ = new QDoubleSpinBox;
    fps_spin_->setRange(FRAME_RATE_MIN, FRAME_RATE_MAX);
    fps_spin_->setDecimals(3);
    fps_spin_->setSuffix(" fps");
    fps_spin_->setToolTip("The rate the list's timecodes are labelled at (edit lists carry none)");
    drop_combo_ = new QComboBox;
    drop_combo_->addItem("Auto (';' labels)", static_cast<int>(DropFrameMode::auto_detect));
    drop_combo_->addItem("On", static_cast<int>(DropFrameMode::on));
    drop_combo_->addItem("Off", static_cast<int>(DropFrameMode::off));
    options->addWidget(new QLabel("Import as:"), 0, 0);
    options->addWidget(mode_combo_, 0, 1);
    options->addWidget(new QLabel("Cue:"), 0, 2);
    options->addWidget(cue_combo_, 0, 3);
    options->addWidget(new QLabel("Hit style:"), 0, 4);
    options->addWidget(style_combo_, 0, 5);
    options->addWidget(new QLabel("Frame rate:"), 1, 0);
    options->addWidget(fps_spin_, 1, 1);
    options->addWidget(new QLabel("Drop-frame:"), 1, 2);
    options->addWidget(drop_combo_, 1, 3);
    options->setColumnStretch(6, 1);
    layout->addLayout(options);

    summary_ = new QLabel("Choose a spotting list to see what it would change.");
    summary_->setWordWrap(true);
    layout->addWidget(summary_);

    table_ = new QTableWidget(0, COLUMN_COUNT);
    table_->setHorizontalHeaderLabels({"Row", "Name", "Timecode", "What it will do", "Warnings"});
    table_->verticalHeader()->setVisible(false);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    layout->addWidget(table_, 1);

    auto* buttons = new QDialogButtonBox;
    import_button_ = buttons->addButton("Import", QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    import_button_->setEnabled(false);
    layout->addWidget(buttons);

    std::string error;
    // A project that cannot be read only falls back here to an empty object and 24 fps; refresh
    // reads it again and reports the error.
    const auto project = read_cues_file(context_.project, &error);
    const ojson project_file = project ? *project : ojson::object();
    project_rate_ = limited_frame_rate(settings_frame_rate(project_file).value_or(24.0));
    {
        // Blocked so that setting the project's rate does not reach the valueChanged handler,
        // which would mark the rate as typed by the user.
        const QSignalBlocker block(fps_spin_);
        fps_spin_->setValue(project_rate_);
    }
    _fill_cue_combo(cue_list(project_file));
    // Preselects the editor's current cue when it is among the cue files, without triggering a
    // refresh.
    if (const int at = cue_combo_->findData(qs(context_.current_cue)); at >= 0) {
        const QSignalBlocker block(cue_combo_);
        cue_combo_->setCurrentIndex(at);
    }
    // Cue and hit style matter only for hits, and the first mode (cue starts) is selected, so both
    // start disabled.
    cue_combo_->setEnabled(false);
    style_combo_->setEnabled(false);

    connect(choose, &QPushButton::clicked, this, &SpottingImportDialog::_choose_file);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(mode_combo_, &QComboBox::currentIndexChanged, this, [this] {
        const bool hits = mode_combo_->currentData().toInt() == static_cast<int>(ImportMode::hits);
        cue_combo_->setEnabled(hits);
        style_combo_->setEnabled(hits);
        refresh();
    });
    for (QComboBox* combo : {cue_combo_, style_combo_, drop_combo_}) {
        connect(combo, &QComboBox::currentIndexChanged, this, &SpottingImportDialog::refresh);
    }
    // Any change that is not blocked counts as the user's own rate. From then on it is passed to
    // the reader as forced, until another file is chosen.
    connect(fps_spin_, &QDoubleSpinBox::valueChanged, this, [this] {
        rate_forced_ = true;
        refresh();
    });
}

void SpottingImportDialog::_fill_cue_combo(const ojson& cues) {
    const QSignalBlocker block(cue_combo_);
    cue_combo_->clear();
    // Only entries with a non-empty cue file name are offered; the file name is both the shown
    // text and the item data looked up later.
    for (const ojson& entry : cues) {
        const std::string file = cue_file_name(entry);
        if (!file.empty()) cue_combo_->addItem(qs(file), qs(file));
    }
}

void SpottingImportDialog::_choose_file() {
    // Opens in the folder of the list chosen last, or else in the project's folder.
    const QString start = list_path_ ? to_qstring(list_path_->parent_path())
                                     : to_qstring(context_.project.parent_path());
    const QString chosen = QFileDialog::getOpenFileName(
        this, "Choose a Spotting List", start,
        "Spotting lists (*.edl *.txt *.csv *.tsv *.tab);;All files (*)");
    if (!chosen.isEmpty()) set_list_file(to_path(chosen));
}

void SpottingImportDialog::set_list_file(const fs::path& path) {
    list_path_ = path;
    path_edit_->setText(to_qstring(path));
    // A new file drops a typed rate, so the project's rate applies again unless the user types
    // another.
    rate_forced_ = false;
    refresh();
}

void SpottingImportDialog::_show_problem(const QString& text) {
    // Clearing plan_ makes plan() empty, so import_spotting applies nothing from a dialog that
    // shows a problem.
    plan_.reset();
    table_->setRowCount(0);
    summary_->setText(text);
    import_button_->setEnabled(false);
}

void SpottingImportDialog::refresh() {
    // Before a list is chosen there is nothing to plan, so changed options only take effect once a
    // file is set.
    if (!list_path_) return;
    std::string error;
    // The project is reread on every refresh, so the plan always starts from the cues.json now on
    // disk.
    const auto project_file = read_cues_file(context_.project, &error);
    if (!project_file) {
        _show_problem(qs(error));
        return;
    }
    SpottingOptions options;
    options.frame_rate = rate_forced_ ? fps_spin_->value() : project_rate_;
    options.rate_forced = rate_forced_;
    options.drop_frame = static_cast<DropFrameMode>(drop_combo_->currentData().toInt());
    const auto list = read_spotting_list(*list_path_, options, &error);
    if (!list) {
        _show_problem(qs("The list cannot be read: " + error));
        return;
    }
    // When the reader reports another rate than the box shows, the box takes it without a signal,
    // so rate_forced_ stays false. For example, a project at 25 fps and a list read at 30 show 30
    // without counting as typed.
    if (!rate_forced_ && list->frame_rate != fps_spin_->value()) {
        const QSignalBlocker block(fps_spin_);
        fps_spin_->setValue(list->frame_rate);
    }

    const ImportProject project = import_project_of(
        *project_file,
        context_.video_duration_s > 0.0 ? std::optional(context_.video_duration_s) : std::nullopt);
    if (mode_combo_->currentData().toInt() == static_cast<int>(ImportMode::starts)) {
        plan_ = plan_starts(*list, project);
    } else {
        const std::string file = cue_combo_->currentData().toString().toStdString();
        // project.cues.size() stands for "not found". The loop keeps the last cue whose file name
        // matches if several share one.
        size_t index = project.cues.size();
        for (size_t i = 0; i < project.cues.size(); ++i) {
            if (cue_file_name(project.cues[i]) == file) index = i;
        }
        // Without an analysis provider, every cue counts as not analysed.
        const auto analysis = context_.analysis ? context_.analysis(file) : nullptr;
        if (file.empty() || index == project.cues.size() || !analysis) {
            // An empty file name means the cue box is empty, for example when the project has no
            // cue files.
            _show_problem(file.empty() ? "Choose the cue whose MIDI file takes the hits."
                                       : qs("'" + file + "' is not analysed."));
            return;
        }
        plan_ = plan_hits(*list, project, index, *analysis,
                          static_cast<HitStyle>(style_combo_->currentData().toInt()));
    }
    _show_plan(*list);
}

void SpottingImportDialog::_show_plan(const SpottingList& list) {
    // Called only right after plan_ is assigned in refresh, so the dereference has a plan behind
    // it.
    const ImportPlan& plan = *plan_;
    table_->setRowCount(static_cast<int>(plan.rows.size()));
    for (size_t i = 0; i < plan.rows.size(); ++i) {
        const ImportRow& row = plan.rows[i];
        const QString cells[COLUMN_COUNT] = {QString::number(row.line), qs(row.name),
                                             qs(row.timecode), qs(row.action), qs(row.warning)};
        for (int c = 0; c < COLUMN_COUNT; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (!row.applies) item->setForeground(SKIPPED_TEXT);
            // Set after the grey, so the warnings column keeps its colour even on a skipped row.
            if (c == 4) item->setForeground(WARNING_TEXT);
            if (c == 0) item->setTextAlignment(Qt::AlignCenter);
            item->setToolTip(cells[c]);
            table_->setItem(static_cast<int>(i), c, item);
        }
    }
    table_->resizeColumnsToContents();
    // For example, 12 rows with 3 skipped give "9 rows to import, 3 skipped.", and exactly one
    // applying row drops the plural "s".
    const size_t applying = plan.rows.size() - plan.skipped();
    QString format = spotting_format_name(list.format);
    format[0] = format[0].toUpper();
    QString text = QString("%1 · %2 · %3: %4 row%5 to import, %6 skipped.")
                       .arg(format)
                       .arg(qs(list.encoding))
                       .arg(qs(TimecodeFormat(list.frame_rate, TimecodeCounting::label).describe()))
                       .arg(applying)
                       .arg(applying == 1 ? "" : "s")
                       .arg(plan.skipped());
    for (const std::string& note : plan.notes) text += " " + qs(note);
    text += " Nothing is written until you press Import.";
    summary_->setText(text);
    // A plan whose rows only skip or change nothing can still be shown, but not imported.
    import_button_->setEnabled(plan.changes_anything());
}

}  // namespace tactline
