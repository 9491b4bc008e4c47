#pragma once
// Lists every work of a beatmap with its bars and their start as display
// timecode; double-clicking a bar asks for a seek of the running player.
#include <QWidget>

#include "model/beatmap.h"
#include "model/json_io.h"
#include "windows/navigator_rows.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace tactline {

class MeasureNavigatorWindow : public QWidget {
    Q_OBJECT

public:
    // Role of a bar row's first column holding its start in video time (double).
    static constexpr int VIDEO_TIME_ROLE = Qt::UserRole;

    // `timecode_offset` (display time minus video time) is added to every bar
    // time for display only. The window keeps `beatmap_data` as given; a null
    // record shows an empty list.
    MeasureNavigatorWindow(BeatmapPtr beatmap_data, double timecode_offset,
                           QWidget* parent = nullptr);

    using TimecodeOrigin = tactline::TimecodeOrigin;
    static TimecodeOrigin timecode_origin_from_settings(const ojson& settings) {
        return tactline::timecode_origin_from_settings(settings);
    }

    void populate_tree();

    const BeatmapPtr& beatmap_data() const { return beatmap_data_; }
    double timecode_offset() const { return timecode_offset_; }
    QTreeWidget* tree() const { return tree_; }

signals:
    // Video time (not display time) of the bar's first beat.
    void seek_requested(double time_s);

public slots:
    // Bound to double-clicks; only bar rows act.
    void on_item_clicked(QTreeWidgetItem* item, int column);

private:
    BeatmapPtr beatmap_data_;
    double timecode_offset_ = 0.0;
    QTreeWidget* tree_ = nullptr;
};

}  // namespace tactline
