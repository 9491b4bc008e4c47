#pragma once
// Spotting lists from other tools (an edit list, a workstation's session
// text, a video editor's marker list, any delimited list) read into rows of
// name and timecode. Labels from other tools are always counted as labels at
// the rate given (1000/1001 slower at 23.976, 29.97 and 59.94), whatever the
// project's own counting. Pure: bytes in, rows and per-line errors out.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tactline {

enum class SpottingFormat { edit_list, session_text, marker_list, delimited };
// "edit list", "session text", "marker list", "delimited list".
const char* spotting_format_name(SpottingFormat format);

// `auto_detect`: a label with ';' or '.' is drop-frame, as is every label
// after an edit list's "FCM: DROP FRAME" or in a session text whose time
// code format says "Drop"; `on`/`off` force every label.
enum class DropFrameMode { auto_detect, on, off };
std::optional<DropFrameMode> parse_drop_frame_mode(const std::string& text);

struct SpottingOptions {
    // The labels' rate. A session text that states its own rate is read at
    // that rate unless `rate_forced`.
    double frame_rate = 24.0;
    bool rate_forced = false;
    DropFrameMode drop_frame = DropFrameMode::auto_detect;
};

struct SpottingRow {
    int line = 0;          // 1-based line of the timecode in the file
    std::string name;      // UTF-8, trimmed
    std::string timecode;  // the label as written
    double seconds = 0.0;  // the label's display seconds
    bool drop_frame = false;
    // "event" (an edit's record in), "locator", "marker" or "row".
    std::string kind;
    std::string comment;
};

struct SpottingError {
    int line = 0;
    std::string name;
    std::string timecode;
    std::string message;
};

struct SpottingList {
    SpottingFormat format = SpottingFormat::delimited;
    std::string encoding;      // "UTF-8", "UTF-8 with BOM", "UTF-16LE", "UTF-16BE", "Windows-1252"
    double frame_rate = 24.0;  // the rate the labels were read at
    std::optional<double> stated_rate;  // a session text's own rate
    std::vector<SpottingRow> rows;
    std::vector<SpottingError> errors;  // bad rows, skipped
    std::vector<std::string> notes;     // about the whole file
};

// Never fails: unreadable lines become errors, a file without rows gives an
// empty list with a note.
SpottingList read_spotting_list(std::string_view bytes, const SpottingOptions& options);
// The same from a regular file; nullopt with `error` when it cannot be read.
std::optional<SpottingList> read_spotting_list(const std::filesystem::path& path,
                                               const SpottingOptions& options, std::string* error);

// The file's text as UTF-8 (byte-order marks for UTF-8 and UTF-16; without
// one, UTF-8 when the bytes are valid UTF-8, else Windows-1252) and the
// name of the encoding found.
std::string decode_spotting_text(std::string_view bytes, std::string* encoding = nullptr);

}  // namespace tactline
