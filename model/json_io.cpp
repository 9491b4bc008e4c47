#include "model/json_io.h"

#include "model/atomic_file.h"

namespace tactline {

std::string dump_json(const ojson& value) {
    return value.dump(4, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string dump_json_compact(const ojson& value) {
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::optional<ojson> parse_json(const std::string& text, std::string* error) {
    try {
        return ojson::parse(text);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

bool write_json_file(const std::filesystem::path& path, const ojson& value, std::string* error) {
    return write_file_atomic(path, dump_json(value), error);
}

}  // namespace tactline
