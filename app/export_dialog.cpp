/*
 * A modal dialog that collects a quality label and an output file path. get_options() runs it with
 * exec() and returns both values only after accept() has checked the path. The path lives in the
 * public `output_path` and changes only through the browse button; the read-only line edit mirrors
 * it. `quality_preset` is copied from the combo box only on a successful accept.
 */
#include "app/export_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "export/video_exporter.h"

namespace tactline {

ExportOptionsDialog::ExportOptionsDialog(const QString& default_path, QWidget* parent,
                                         const QString& quality)
    : QDialog(parent), output_path(default_path), quality_preset(QUALITY_MEDIUM) {
    setWindowTitle("Export Options");
    setMinimumWidth(450);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;

    quality_combo_ = new QComboBox;
    quality_combo_->addItems({QUALITY_DRAFT, QUALITY_MEDIUM, QUALITY_HIGH});
    quality_combo_->setCurrentText(QUALITY_MEDIUM);
    // Medium is selected first, so an empty or unknown `quality` leaves it in place: findText
    // returns -1 for such a label.
    if (quality_combo_->findText(quality) >= 0) quality_combo_->setCurrentText(quality);
    form->addRow("Export Quality:", quality_combo_);

    auto* file_row = new QHBoxLayout;
    path_edit_ = new QLineEdit(output_path);
    path_edit_->setReadOnly(true);
    auto* browse = new QPushButton("Browse...");
    file_row->addWidget(path_edit_);
    file_row->addWidget(browse);
    form->addRow("Output File:", file_row);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText("Export");
    layout->addWidget(buttons);

    connect(browse, &QPushButton::clicked, this, &ExportOptionsDialog::_browse_file);
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportOptionsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ExportOptionsDialog::reject);
}

void ExportOptionsDialog::_browse_file() {
    const QString chosen = QFileDialog::getSaveFileName(this, "Save Rendered Video", output_path,
                                                        "MP4 Video Files (*.mp4)");
    // An empty result means the file dialog was cancelled, and the previous path stays.
    if (chosen.isEmpty()) return;
    output_path = chosen;
    path_edit_->setText(output_path);
}

void ExportOptionsDialog::accept() {
    // A bare file name has "." as its dir(), which exists, so a name without folders passes this
    // check.
    if (output_path.isEmpty() || !QFileInfo(output_path).dir().exists()) {
        QMessageBox::warning(this, "Invalid Path", "Please select a valid output file path.");
        return;
    }
    if (QFileInfo::exists(output_path)) {
        const auto answer = QMessageBox::question(
            this, "Replace File",
            "'" + QFileInfo(output_path).fileName() + "' already exists. Replace it?",
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // Answering No, the default button, keeps the dialog open so another file can be picked.
        if (answer != QMessageBox::Yes) return;
    }
    // The label is read only here, so a cancelled dialog leaves `quality_preset` at its
    // constructor value.
    quality_preset = quality_combo_->currentText();
    QDialog::accept();
}

std::optional<std::pair<QString, QString>> ExportOptionsDialog::get_options() {
    if (exec() != QDialog::Accepted) return std::nullopt;
    return std::make_pair(output_path, quality_preset);
}

}  // namespace tactline
