#pragma once
// MarkerIconWidget: the small picture of what a marker shows on screen (a
// streamer bar, a punch circle, or both), used in the summary and marker tables.
#include <QWidget>
#include <vector>

#include "model/color.h"
#include "model/marker_parser.h"

namespace tactline {

// One filled shape of an icon, in widget pixels.
struct IconShape {
    enum class Kind { Bar, Circle };
    Kind kind = Kind::Bar;
    double x = 0;  // left
    double y = 0;  // top
    double width = 0;
    double height = 0;
    Rgba8 color;
};

// The shapes of a marker's icon in a widget of the given size.
std::vector<IconShape> marker_icon_shapes(int width, int height, const ParsedMarker& marker);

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
