/*
 * Formats JSON for disk and for one-line output, and parses it back with a limit on nesting depth.
 * Both dump functions share the same escaping and number settings and differ only in indentation,
 * and write_json_file hands the indented form to the atomic file writer.
 */
#include "model/json_io.h"

#include <stdexcept>

#include "model/atomic_file.h"

namespace tactline {

std::string dump_json(const ojson& value) {
    // The replace handler swaps malformed UTF-8 in strings for the replacement character instead
    // of throwing, so dumping a value never fails on its text.
    return value.dump(4, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string dump_json_compact(const ojson& value) {
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::optional<ojson> parse_json(const std::string& text, std::string* error) {
    try {
        // Copying, comparing and writing a value recurse once per level, so a
        // deeper document would overflow the stack.
        return ojson::parse(text, [](int depth, ojson::parse_event_t, ojson&) {
            // The parser calls this for each event with its current depth; throwing here stops the
            // parse, and the catch below turns the message into nullopt and the error text.
            if (depth > MAX_JSON_DEPTH) {
                throw std::runtime_error("nested deeper than " + std::to_string(MAX_JSON_DEPTH) +
                                         " levels");
            }
            return true;
        });
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

bool write_json_file(const std::filesystem::path& path, const ojson& value, std::string* error) {
    return write_file_atomic(path, dump_json(value), error);
}

}  // namespace tactline
