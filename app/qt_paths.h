#pragma once
// File-system paths between Qt strings and std::filesystem, in the file
// system's own encoding (so non-ASCII names survive both ways).
#include <QFile>
#include <QString>
#include <filesystem>

namespace tactline {

inline std::filesystem::path to_path(const QString& text) {
    return std::filesystem::path(QFile::encodeName(text).toStdString());
}

inline QString to_qstring(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

// The last component of a path, also for a path ending in a separator.
inline std::filesystem::path last_component(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    if (p.filename().empty() && p.has_parent_path()) p = p.parent_path();
    return p.filename();
}

}  // namespace tactline
