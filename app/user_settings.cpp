#include "app/user_settings.h"

#include <QStandardPaths>
#include <QString>
#include <QtGlobal>
#include <system_error>

#include "app/qt_paths.h"
#include "model/atomic_file.h"
#include "model/json_io.h"
#include "model/log.h"

namespace tactline {
namespace fs = std::filesystem;

namespace {

QString base_data_directory() {
#ifdef Q_OS_WIN
    // The roaming application-data folder, so the session follows the user.
    const QString roaming = qEnvironmentVariable("APPDATA");
    if (!roaming.isEmpty()) return roaming;
#endif
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

std::string text_or_empty(const ojson& data, const char* key) {
    auto it = data.find(key);
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ojson path_or_null(const std::optional<fs::path>& path) {
    return path ? ojson(path->string()) : ojson(nullptr);
}

}  // namespace

fs::path get_user_data_path() {
    const fs::path dir = to_path(base_data_directory()) / "Tactline";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) log("❌ Could not create the user data directory " + dir.string() + ": " + ec.message());
    return dir;
}

std::optional<LastSession> read_user_settings(const fs::path& file, std::string* error) {
    std::string text;
    if (!read_file(file, text, error)) return std::nullopt;
    std::optional<ojson> data = parse_json(text, error);
    if (!data) return std::nullopt;
    if (!data->is_object()) {
        if (error) *error = std::string("the top level is a JSON ") + data->type_name();
        return std::nullopt;
    }
    return LastSession{text_or_empty(*data, "last_midi_directory"),
                       text_or_empty(*data, "last_video_path")};
}

bool write_user_settings(const fs::path& file, const std::optional<fs::path>& midi_directory,
                         const std::optional<fs::path>& video_path, std::string* error) {
    // The directory is made at start-up; it may have been removed since.
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    ojson data = ojson::object();
    data["last_midi_directory"] = path_or_null(midi_directory);
    data["last_video_path"] = path_or_null(video_path);
    return write_json_file(file, data, error);
}

}  // namespace tactline
