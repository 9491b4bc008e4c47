#pragma once
// ToggleTableWidget: a table in which a left click on the selected row clears
// the selection, so the marker panel can go back to "create" mode.
#include <QTableWidget>

namespace tactline {

class ToggleTableWidget : public QTableWidget {
    Q_OBJECT

public:
    using QTableWidget::QTableWidget;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace tactline
