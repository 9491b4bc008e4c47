// The sequence editor's validation colours and warning, and its summary pane.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "editor/marker_icon_widget.h"
#include "editor/sequence_editor.h"
#include "editor/sequence_rules.h"
#include "model/cue_manager.h"
#include "model/log.h"
#include "model/text_utils.h"

namespace tactline {

// Recomputes every cue's flags, then recolours the table from them. The cues file is written only
// when a project folder is set, and the log line appears only when the write reports written.
void SequenceEditorWindow::_validate_sequence() {
    log("🕵️ Validating sequence for time bounds and overlaps...");
    flag_sequence(cues_data_, {settings_, video_duration_, inspectors_cache_, &placed_durations_,
                               [this](const std::string& name) { return file_missing(name); }});
    _colour_cue_rows();
    if (directory_path_ && _write_cues_file() == WriteOutcome::written) {
        log("💾 Saved cues.json with updated overlap status.");
    }
    // Bounds flags change with the video, not only with the selection: the
    // warning of the selected cue follows at once.
    _refresh_current_cue_overlap_view();
}

// Colours and tooltips come from the stored flags alone, and nothing is touched while
// status_shown_ is set. Grey for a missing file wins over red for a flagged cue, but the flag's
// tooltip is still set.
void SequenceEditorWindow::_colour_cue_rows() {
    if (status_shown_) return;
    // Only rows present in both the table and the cue list are coloured, so neither is indexed
    // past its end.
    const int rows = std::min<int>(cue_table_->rowCount(), static_cast<int>(cues_data_.size()));
    const QBrush base = cue_table_->palette().base();
    for (int row = 0; row < rows; ++row) {
        const ojson& entry = cues_data_[static_cast<size_t>(row)];
        const bool flagged = cue_flag(entry, "is_overlapped", false);
        const std::string reason_text = cue_overlap_reason(entry);
        // A hand-edited start outside the timecode's rules says how it is read.
        const std::optional<std::string> start_warning =
            cue_start_warning(entry, editor_timecode(*settings_));
        // A cue waiting for its file is greyed, not marked as an error of its own.
        const bool missing = file_missing(cue_file_name(entry));
        // Columns 0 to 2 share the colour and the error tooltip. The start warning is added to
        // column 1 alone, after the error line when there is one.
        for (int column = 0; column < 3; ++column) {
            QTableWidgetItem* item = cue_table_->item(row, column);
            if (!item) continue;
            item->setBackground(missing   ? QBrush(QColor("#EEEEEE"))
                                : flagged ? QBrush(QColor("#FFCCCC"))
                                          : base);
            std::string tip = flagged ? cue_flag_tooltip(reason_text) : std::string();
            if (column == 1 && start_warning) tip += (tip.empty() ? "" : "\n") + *start_warning;
            item->setToolTip(QString::fromStdString(tip));
        }
    }
}

// The warning label, with its upper-cased reason, appears only for a flagged cue, and the marker
// controls stay disabled for as long as the cue is flagged. With no valid selection nothing
// changes.
void SequenceEditorWindow::_refresh_current_cue_overlap_view() {
    const int row = _current_cue_row();
    if (row < 0 || static_cast<size_t>(row) >= cues_data_.size()) return;
    const ojson& entry = cues_data_[static_cast<size_t>(row)];
    const bool flagged = cue_flag(entry, "is_overlapped", false);
    if (flagged) {
        const std::string reason =
            cue_overlap_reason(entry, "Disabled due to overlap with the previous cue.");
        overlap_warning_label_->setText("⚠ " + QString::fromStdString(reason).toUpper());
    }
    overlap_warning_label_->setVisible(flagged);
    markers_group_->setEnabled(!flagged);
    // The remove button is enabled only while file_missing reports the cue's file.
    remove_cue_button_->setEnabled(file_missing(cue_file_name(entry)));
}

void SequenceEditorWindow::_cache_summary(const std::string& file_name,
                                          const MidiInspector& analysis, const ojson& entry) {
    // Holds one summary per file name, replaced on each call. populate_visual_summary only reads
    // from it, so a file not cached here shows an empty table.
    visual_summary_cache_[file_name] =
        summary_rows_for_file(analysis, file_name, entry, *settings_);
}

void SequenceEditorWindow::on_summary_filter_changed() {
    if (_current_cue_row() < 0) return;
    populate_visual_summary(current_file_name());
}

void SequenceEditorWindow::populate_visual_summary(const std::string& file_name) {
    // Spans and rows are cleared first, so an uncached file leaves the table empty instead of
    // showing the previous file's rows.
    summary_table_->clearSpans();
    summary_table_->setRowCount(0);
    auto cached = visual_summary_cache_.find(file_name);
    if (cached == visual_summary_cache_.end()) {
        log("⚠️ Cached visual summary for '" + file_name + "' not found.");
        return;
    }
    const int row = _current_cue_row();
    // With no valid selection the entry is null, and the cue's own pre-roll and extra-bar rows are
    // not added.
    const ojson* entry = row >= 0 && static_cast<size_t>(row) < cues_data_.size()
                             ? &cues_data_[static_cast<size_t>(row)]
                             : nullptr;
    const std::vector<VisualEvent> shown =
        summary_rows_shown(cached->second, file_name, entry, _analysis_for(file_name),
                           _cached_work_for(file_name), show_all_measures_check_->isChecked());

    // Column 0 holds the bar, filled per group below; column 1 the beat, left empty for bar-level
    // rows; column 2 the text; column 3 a marker icon where the row has one.
    summary_table_->setRowCount(static_cast<int>(shown.size()));
    for (size_t i = 0; i < shown.size(); ++i) {
        const VisualEvent& event = shown[i];
        const int r = static_cast<int>(i);
        summary_table_->setItem(
            r, 1, new QTableWidgetItem(event.beat ? QString::number(*event.beat) : QString()));
        summary_table_->setItem(r, 2,
                                new QTableWidgetItem(QString::fromStdString(event.description)));
        if (event.parsed_marker) {
            summary_table_->setCellWidget(r, 3, new MarkerIconWidget(*event.parsed_marker));
        }
    }
    // Bars as the on-screen counter numbers them; the file's own in the tooltip.
    const MidiInspector* analysis = _analysis_for(file_name);
    // With a Start marker in bar 5 read as relative, the offset is 4: bar 7 of the file shows as
    // 3, and its tooltip keeps 7.
    const int offset = analysis ? counter_bar_offset(*analysis) : 0;
    for (const BarGroup& group : group_rows_by_bar(shown)) {
        auto* item = new QTableWidgetItem(QString::number(group.bar - offset));
        item->setToolTip(QString("Bar %1 of the MIDI file").arg(group.bar));
        // Consecutive rows of one bar share a single spanned cell aligned to the top; a bar with
        // one row is centred.
        if (group.row_count > 1) {
            summary_table_->setSpan(group.first_row, 0, group.row_count, 1);
            item->setTextAlignment(Qt::AlignTop | Qt::AlignHCenter);
        } else {
            item->setTextAlignment(Qt::AlignCenter);
        }
        summary_table_->setItem(group.first_row, 0, item);
    }
}

}  // namespace tactline
