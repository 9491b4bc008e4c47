#pragma once
// The cue sheet's PDF, rendered from its HTML with Qt's PDF writer. Needs a
// QGuiApplication (the command line makes one on the offscreen platform).
#include <filesystem>
#include <string>

namespace tactline {

// Writes `html` as an A4 PDF at `pdf`; false with `error` when it could not.
bool render_cuesheet_pdf(const std::string& html, const std::filesystem::path& pdf,
                         std::string* error);

}  // namespace tactline
