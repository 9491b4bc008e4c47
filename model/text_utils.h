#pragma once
// Small text helpers shared by the parsers of user-typed values.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tactline {

// A whole number as a person types it: blanks around it, an optional sign,
// digits with single underscores between them. nullopt for anything else.
std::optional<long long> parse_whole_number(std::string_view text);

// Splits at every separator (empty parts kept).
std::vector<std::string_view> split_text(std::string_view text, char sep);

std::string_view trim_blanks(std::string_view text);

// ASCII lower case (the marker and file-name rules only look for ASCII words).
std::string ascii_lower(std::string_view text);

// The file name without its last extension; leading dots do not start one
// (".mid" stays ".mid", "a.b.mid" gives "a.b").
std::string strip_last_extension(const std::string& file_name);

// printf-style formatting into a std::string.
std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tactline
