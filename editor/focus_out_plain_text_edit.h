#pragma once
// A multi-line text field that reports when the user leaves it.
#include <QPlainTextEdit>

namespace tactline {

class FocusOutPlainTextEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    using QPlainTextEdit::QPlainTextEdit;

signals:
    void editingFinished();

protected:
    void focusOutEvent(QFocusEvent* event) override {
        QPlainTextEdit::focusOutEvent(event);
        emit editingFinished();
    }
};

}  // namespace tactline
