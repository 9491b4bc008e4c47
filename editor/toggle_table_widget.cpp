/*
 * A left click on a row that is already selected clears the selection and consumes the press;
 * every other press goes through normal table handling.
 */
#include "editor/toggle_table_widget.h"

#include <QMouseEvent>

namespace tactline {

void ToggleTableWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid() && selectionModel()->isRowSelected(index.row(), QModelIndex())) {
            clearSelection();
            event->accept();
            return;
        }
    }
    QTableWidget::mousePressEvent(event);
}

}  // namespace tactline
