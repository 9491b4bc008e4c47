/*
 * Lays out the HTML with `QTextDocument` and prints it through a `QPdfWriter` on A4 with 14 mm
 * margins. Success is judged by the file existing with a nonzero size.
 */
#include "export/pdf/cuesheet_pdf.h"

#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

namespace tactline {

bool render_cuesheet_pdf(const std::string& html, const std::filesystem::path& pdf,
                         std::string* error) {
    // Without an application object this fails before the file is touched.
    if (!QGuiApplication::instance()) {
        if (error) *error = "no application object to lay out the text";
        return false;
    }
    {
        QPdfWriter writer(QString::fromStdString(pdf.string()));
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(14, 14, 14, 14), QPageLayout::Millimeter);
        writer.setTitle(QStringLiteral("Cue sheet"));
        writer.setCreator(QStringLiteral("Tactline"));
        QTextDocument document;
        document.setHtml(QString::fromStdString(html));
        document.print(&writer);
    }
    std::error_code ec;
    // A missing file sets `ec`; an empty file also counts as a failure.
    if (std::filesystem::file_size(pdf, ec) == 0 || ec) {
        if (error) *error = "the PDF writer produced nothing";
        return false;
    }
    return true;
}

}  // namespace tactline
