/*
 * Finds the per-user data directory and reads and writes one JSON settings file shared by the
 * last-session paths, the sync port and the remote settings. Each writer reads the whole file
 * afresh, replaces only its own keys and writes the object back whole, so the keys of the other
 * writers survive. The sync-port and remote readers treat a missing, unreadable or non-object file
 * as empty, while read_user_settings returns nullopt and fills its error.
 */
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

// On Windows a set, non-empty APPDATA wins. Otherwise Qt's generic data location is used, as on
// the other platforms.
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
    // A missing key, or one holding a number, null or object, yields an empty string, which
    // callers read as "not set".
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ojson path_or_null(const std::optional<fs::path>& path) {
    // nullopt is written as JSON null rather than dropping the key, so the key stays in the file.
    return path ? ojson(path->string()) : ojson(nullptr);
}

constexpr const char* SYNC_PORT_KEY = "sync_mtc_port";
constexpr const char* REMOTE_KEY = "remote";

// The file as it stands, when it holds a JSON object; otherwise an empty one.
ojson current_content(const fs::path& file) {
    std::string text;
    // Errors are not collected here: a missing or corrupt file simply starts as an empty object,
    // and the next write replaces it.
    if (!read_file(file, text, nullptr)) return ojson::object();
    std::optional<ojson> data = parse_json(text, nullptr);
    return data && data->is_object() ? *data : ojson::object();
}

bool write_content(const fs::path& file, const ojson& data, std::string* error) {
    // The directory is made at start-up; it may have been removed since.
    std::error_code ec;
    // A missing parent directory is recreated before the write. A bare file name with no parent
    // skips this step.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    return write_json_file(file, data, error);
}

}  // namespace

fs::path get_user_data_path() {
    const fs::path dir = to_path(base_data_directory()) / "Tactline";
    std::error_code ec;
    // The error_code overload keeps a failure from throwing, and the path is returned either way.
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
        // type_name gives names such as "array", so a file holding [] reports "the top level is a
        // JSON array".
        if (error) *error = std::string("the top level is a JSON ") + data->type_name();
        return std::nullopt;
    }
    return LastSession{text_or_empty(*data, "last_midi_directory"),
                       text_or_empty(*data, "last_video_path")};
}

bool write_user_settings(const fs::path& file, const std::optional<fs::path>& midi_directory,
                         const std::optional<fs::path>& video_path, std::string* error) {
    // Reading the current content first keeps sync_mtc_port and remote, which this writer does not
    // touch.
    ojson data = current_content(file);
    data["last_midi_directory"] = path_or_null(midi_directory);
    data["last_video_path"] = path_or_null(video_path);
    return write_content(file, data, error);
}

std::optional<std::string> read_user_sync_port(const fs::path& file) {
    const std::string port = text_or_empty(current_content(file), SYNC_PORT_KEY);
    // An empty string means "Internal", as a missing or null key does.
    if (port.empty()) return std::nullopt;
    return port;
}

bool write_user_sync_port(const fs::path& file, const std::optional<std::string>& port,
                          std::string* error) {
    ojson data = current_content(file);
    data[SYNC_PORT_KEY] = port ? ojson(*port) : ojson(nullptr);
    return write_content(file, data, error);
}

RemoteSettings read_user_remote_settings(const fs::path& file) {
    const ojson data = current_content(file);
    const auto it = data.find(REMOTE_KEY);
    // A missing key gives default RemoteSettings. A present value, whatever its type, is handed to
    // remote_settings_from_json.
    return it != data.end() ? remote_settings_from_json(*it) : RemoteSettings{};
}

bool write_user_remote_settings(const fs::path& file, const RemoteSettings& settings,
                                std::string* error) {
    ojson data = current_content(file);
    data[REMOTE_KEY] = to_json(settings);
    return write_content(file, data, error);
}

}  // namespace tactline
