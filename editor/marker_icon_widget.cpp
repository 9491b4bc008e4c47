/*
 * Paints a marker's icon. Each paint asks marker_icon_shapes for the current size, so the icon
 * follows resizing, and draws each Bar as a rectangle and each Circle as an ellipse in its box.
 */
#include "editor/marker_icon_widget.h"

#include <QPainter>

namespace tactline {
MarkerIconWidget::MarkerIconWidget(const ParsedMarker& marker, QWidget* parent)
    : QWidget(parent), marker_(marker) {
    setMinimumSize(60, 20);
}

void MarkerIconWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const IconShape& shape : marker_icon_shapes(width(), height(), marker_)) {
        painter.setBrush(QColor(shape.color.r, shape.color.g, shape.color.b, shape.color.a));
        const QRectF rect(shape.x, shape.y, shape.width, shape.height);
        if (shape.kind == IconShape::Kind::Bar) {
            painter.drawRect(rect);
        } else {
            painter.drawEllipse(rect);
        }
    }
}

}  // namespace tactline
