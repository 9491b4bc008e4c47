// The cue details' "Find Tempo": the current cue's start, opening meter and
// hits handed to the tempo finder dialog.
#include "editor/sequence_editor.h"
#include "model/cue_manager.h"
#include "model/tempo_finder.h"
#include "windows/find_tempo_dialog.h"

namespace tactline {

// Hands the selected cue to a new Find Tempo dialog. The request carries the stored start
// (00:00:00:00 when missing or not text), the first bar's meter, and the hit times from the cached
// work measured against that start. Without a cached work, the request keeps its own defaults.
void SequenceEditorWindow::open_find_tempo() {
    const int row = _current_cue_row();
    if (row < 0 || static_cast<size_t>(row) >= cues_data_.size()) return;
    const ojson& entry = cues_data_[static_cast<size_t>(row)];
    const std::string file_name = cue_file_name(entry);
    FindTempoRequest request;
    request.cue_title = file_name;
    request.format = editor_timecode(*settings_);
    const auto start = entry.find("start_time_smpte");
    request.start_smpte =
        start != entry.end() && start->is_string() ? start->get<std::string>() : "00:00:00:00";
    if (const Work* work = _cached_work_for(file_name)) {
        if (!work->bars.empty()) {
            request.numerator = work->bars.front().time_signature[0];
            request.denominator = work->bars.front().time_signature[1];
        }
        request.hits_s =
            cue_hit_times(*work, smpte_to_seconds(request.start_smpte, request.format));
    }
    // Any open dialog is closed before the new one replaces it, and the search runs at once only
    // when there are hits to fit.
    if (find_tempo_dialog_) find_tempo_dialog_->close();
    auto* dialog = new FindTempoDialog(request, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    find_tempo_dialog_ = dialog;
    dialog->show();
    if (!request.hits_s.empty()) dialog->find();
}

}  // namespace tactline
