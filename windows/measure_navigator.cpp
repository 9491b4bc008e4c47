#include "windows/measure_navigator.h"

#include <QHeaderView>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>
#include <string>
#include <utility>

#include "model/log.h"
#include "model/settings.h"
#include "model/text_utils.h"
#include "model/time_utils.h"

namespace tactline {
namespace {

constexpr double FALLBACK_FRAME_RATE = 24.0;
const char* const ZERO_ORIGIN = "00:00:00:00";

}  // namespace

MeasureNavigatorWindow::MeasureNavigatorWindow(BeatmapPtr beatmap_data, double timecode_offset,
                                               QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::WindowStaysOnTopHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus),
      beatmap_data_(std::move(beatmap_data)),
      timecode_offset_(timecode_offset) {
    setWindowTitle(QStringLiteral("Measure Navigator"));
    setMinimumSize(400, 500);

    tree_ = new QTreeWidget(this);
    tree_->setColumnCount(2);
    tree_->setHeaderLabels({QStringLiteral("Item"), QStringLiteral("Start Time")});
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree_);

    populate_tree();
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, &MeasureNavigatorWindow::on_item_clicked);
}

MeasureNavigatorWindow::TimecodeOrigin MeasureNavigatorWindow::timecode_origin_from_settings(
    const ojson& settings) {
    const double frame_rate = settings_frame_rate(settings).value_or(FALLBACK_FRAME_RATE);
    TimecodeOrigin origin;
    origin.display_s = timecode_origin_seconds(
        anim_param_text(settings, "smpte_origin_display_time", ZERO_ORIGIN), frame_rate);
    origin.video_s = timecode_origin_seconds(
        anim_param_text(settings, "smpte_origin_video_time", ZERO_ORIGIN), frame_rate);
    return origin;
}

void MeasureNavigatorWindow::populate_tree() {
    tree_->clear();
    if (!beatmap_data_) return;
    // A record with a rate that is not positive would show every bar at zero.
    const double frame_rate =
        beatmap_data_->frame_rate > 0.0 ? beatmap_data_->frame_rate : FALLBACK_FRAME_RATE;

    for (const Work& work : beatmap_data_->works) {
        const std::string title = work.work_title.empty() ? "Untitled Work" : work.work_title;
        auto* work_item = new QTreeWidgetItem(tree_, {QString::fromStdString(title)});
        for (const Bar& bar : work.bars) {
            if (bar.beats.empty()) continue;
            const double video_time = bar.beats.front().time_s;
            const double display_time = video_time + timecode_offset_;
            if (bar.bar_number == 1) {
                log(
                    format_text("   [DEBUG-NAV] Navigator for '%s': VideoTime(%.4fs) + "
                                "Offset(%.4fs) -> DisplayTime(%.4fs)",
                                title.c_str(), video_time, timecode_offset_, display_time));
            }
            auto* bar_item = new QTreeWidgetItem(
                work_item, {QStringLiteral("Measure %1").arg(bar.bar_number),
                            QString::fromStdString(seconds_to_smpte(display_time, frame_rate))});
            bar_item->setData(0, VIDEO_TIME_ROLE, video_time);
        }
    }
    tree_->expandAll();
}

void MeasureNavigatorWindow::on_item_clicked(QTreeWidgetItem* item, int /*column*/) {
    if (!item || !item->parent()) return;
    const QVariant stored = item->data(0, VIDEO_TIME_ROLE);
    if (!stored.isValid()) return;
    const double time_s = stored.toDouble();
    log(format_text("🚀 Navigation requested to %.2fs", time_s));
    emit seek_requested(time_s);
}

}  // namespace tactline
