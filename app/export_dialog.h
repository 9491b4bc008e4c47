#pragma once
// ExportOptionsDialog: asks for the export's quality level and output file.
#include <QDialog>
#include <QString>
#include <optional>
#include <utility>

class QComboBox;
class QLineEdit;

namespace tactline {

class ExportOptionsDialog : public QDialog {
    Q_OBJECT

public:
    // `quality`: the label chosen at first (the medium one when empty or unknown).
    ExportOptionsDialog(const QString& default_path, QWidget* parent = nullptr,
                        const QString& quality = QString());

    // Runs the dialog; (output path, quality label) when accepted.
    std::optional<std::pair<QString, QString>> get_options();

    void _browse_file();
    // Refuses an empty path or one in a folder that does not exist, and asks
    // before an existing file is replaced.
    void accept() override;

    QString output_path;
    QString quality_preset;
    QComboBox* quality_combo() const { return quality_combo_; }
    QLineEdit* path_edit() const { return path_edit_; }

private:
    QComboBox* quality_combo_ = nullptr;
    QLineEdit* path_edit_ = nullptr;
};

}  // namespace tactline
