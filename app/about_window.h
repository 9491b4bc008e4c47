#pragma once
// The "Help / About" dialog: version, credits and notice.
#include <QDialog>

namespace tactline {

class AboutWindow : public QDialog {
    Q_OBJECT

public:
    explicit AboutWindow(QWidget* parent = nullptr);
};

}  // namespace tactline
