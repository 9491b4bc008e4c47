/*
 * Shows navigator_rows output as a two-column tree, one top-level item per work with its bars
 * beneath, and turns a double-click on a bar into seek_requested. Each bar item stores its video
 * time under VIDEO_TIME_ROLE while its second column shows display time, so seeks never carry the
 * offset. populate_tree rebuilds from beatmap_data_ and timecode_offset_, both fixed at
 * construction.
 */
#include "windows/measure_navigator.h"

#include <QHeaderView>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>
#include <string>
#include <utility>

#include "model/log.h"
#include "model/text_utils.h"

namespace tactline {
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
    // The item column takes spare width; the time column is only as wide as its timecodes.
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree_);

    populate_tree();
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, &MeasureNavigatorWindow::on_item_clicked);
}

void MeasureNavigatorWindow::populate_tree() {
    // Clearing first lets populate_tree be called again without doubling the rows.
    tree_->clear();
    if (!beatmap_data_) return;
    for (const NavigatorWorkRows& work : navigator_rows(*beatmap_data_, timecode_offset_)) {
        auto* work_item = new QTreeWidgetItem(tree_, {QString::fromStdString(work.title)});
        for (const NavigatorBarRow& bar : work.bars) {
            // Logs only bar 1 of each work, showing how the offset maps its video time to the
            // displayed time.
            if (bar.bar_number == 1) {
                log(
                    format_text("   [DEBUG-NAV] Navigator for '%s': VideoTime(%.4fs) + "
                                "Offset(%.4fs) -> DisplayTime(%.4fs)",
                                work.title.c_str(), bar.video_s, timecode_offset_, bar.display_s));
            }
            auto* bar_item = new QTreeWidgetItem(
                work_item,
                {QString::fromStdString(bar.label), QString::fromStdString(bar.start_smpte)});
            // The seek target is stored as seconds on the item, apart from the shown text, so
            // nothing is parsed back from timecode.
            bar_item->setData(0, VIDEO_TIME_ROLE, bar.video_s);
        }
    }
    // Expanded so every bar is visible without opening each work.
    tree_->expandAll();
}

void MeasureNavigatorWindow::on_item_clicked(QTreeWidgetItem* item, int /*column*/) {
    // Work items have no parent, so double-clicking a title does nothing; only bar rows carry a
    // time.
    if (!item || !item->parent()) return;
    const QVariant stored = item->data(0, VIDEO_TIME_ROLE);
    if (!stored.isValid()) return;
    const double time_s = stored.toDouble();
    log(format_text("🚀 Navigation requested to %.2fs", time_s));
    emit seek_requested(time_s);
}

}  // namespace tactline
