#pragma once
// MarkerIconWidget: the small picture of what a marker shows on screen (a
// streamer bar, a punch circle, or both), used in the summary and marker tables.
#include <QWidget>

#include "editor/marker_icon_shapes.h"
#include "model/marker_parser.h"

namespace tactline {

class MarkerIconWidget : public QWidget {
    Q_OBJECT

public:
    explicit MarkerIconWidget(const ParsedMarker& marker, QWidget* parent = nullptr);
    const ParsedMarker& marker() const { return marker_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ParsedMarker marker_;
};

}  // namespace tactline
