/*
 * Builds a fixed About dialog as one vertical column: a large bold title, the text from version(),
 * a "Credits" group of word-wrapped rich-text labels, a small grey notice and a centred Close
 * button. The two stretches around the credits group share any spare height when the dialog is
 * taller than its contents.
 */
#include "app/about_window.h"

#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/version.h"

namespace tactline {

namespace {

// Makes one credit entry. Rich text is set explicitly so the <b> and <br> tags render, and word
// wrap keeps long lines inside the group box's width. The label has no parent until the caller
// adds it to a layout.
QLabel* credit_label(const QString& rich_text) {
    auto* label = new QLabel(rich_text);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

AboutWindow::AboutWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Tactline");
    setMinimumSize(400, 300);

    // Passing `this` installs the layout on the dialog, so every widget added below is reparented
    // to the dialog and deleted with it.
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* title = new QLabel("Tactline");
    QFont title_font = title->font();
    title_font.setPointSize(22);
    title_font.setBold(true);
    title->setFont(title_font);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto* version = new QLabel(QString("Version ") + tactline::version());
    version->setAlignment(Qt::AlignCenter);
    version->setStyleSheet("color: #888;");
    layout->addWidget(version);

    layout->addStretch();

    auto* credits = new QGroupBox("Credits");
    auto* credits_layout = new QVBoxLayout(credits);
    credits_layout->addWidget(
        credit_label("<b>Development and Design:</b><br>The Tactline developers"));
    credits_layout->addWidget(credit_label(
        "<b>Contact:</b><br>Questions and bug reports go to the project's issue tracker."));
    credits_layout->addWidget(credit_label(
        "<b>Special Contributions:</b><br>The musicians who tested Tactline against picture."));
    layout->addWidget(credits);

    layout->addStretch();

    auto* notice = new QLabel(
        "Tactline is provided as is, without warranty of any kind. Check every cue before a "
        "session.");
    notice->setAlignment(Qt::AlignCenter);
    notice->setWordWrap(true);
    notice->setStyleSheet("font-size: 9pt; color: #aaa;");
    layout->addWidget(notice);

    auto* button_row = new QHBoxLayout;
    auto* close_button = new QPushButton("Close");
    // Close accepts rather than rejects, so exec() returns Accepted when the dialog is closed
    // through this button.
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    button_row->addStretch();
    button_row->addWidget(close_button);
    button_row->addStretch();
    layout->addLayout(button_row);
}

}  // namespace tactline
