/*
 * Args holds the command-line items that are still unclaimed, and callers consume them
 * destructively. take_option and take_flag remove what they find, so every option and flag must be
 * taken before positionals(), which treats any leftover "--x" as unknown. In all three, a bare
 * "--" ends option scanning. parse_real and parse_integer reject empty, partly numeric or
 * out-of-range text with a UsageError that names the argument. timecode_format_option builds a
 * TimecodeFormat from the two timecode options.
 */
#include "cli/cli_args.h"

#include <cerrno>
#include <cstdlib>

namespace tactline::cli {

std::optional<std::string> Args::take_option(const std::string& name) {
    for (size_t i = 0; i < items_.size(); ++i) {
        // Items after "--" stay positional even when they spell this option: with "-- --out x",
        // "--out" is left for positionals().
        if (items_[i] == "--") break;
        if (items_[i] == name) {
            // A name given as the last item has no value to take. That is a usage error, not an
            // absent option.
            if (i + 1 >= items_.size()) throw UsageError(name + " needs a value");
            std::string value = items_[i + 1];
            // Both the name and its value are erased so positionals() never sees them. Only the
            // first occurrence is taken: a repeated option stays behind and positionals() later
            // rejects it as unknown.
            items_.erase(items_.begin() + static_cast<long>(i),
                         items_.begin() + static_cast<long>(i) + 2);
            return value;
        }
        // Matches only "name=" as a prefix, so "--outfile" is not taken for "--out". "--out="
        // yields an empty string.
        if (items_[i].rfind(name + "=", 0) == 0) {
            std::string value = items_[i].substr(name.size() + 1);
            items_.erase(items_.begin() + static_cast<long>(i));
            return value;
        }
    }
    return std::nullopt;
}

bool Args::take_flag(const std::string& name) {
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i] == "--") break;
        if (items_[i] == name) {
            items_.erase(items_.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

std::vector<std::string> Args::positionals(size_t expected, const std::string& usage) const {
    return positionals(expected, expected, usage);
}

std::vector<std::string> Args::positionals(size_t min_count, size_t max_count,
                                           const std::string& usage) const {
    std::vector<std::string> out;
    bool options_ended = false;
    for (const auto& item : items_) {
        if (!options_ended && item == "--") {
            options_ended = true;
            continue;
        }
        // Only items longer than two characters that start with "--" are rejected, so "-", "-5" or
        // "-x" pass through as positionals.
        if (!options_ended && item.size() > 2 && item.rfind("--", 0) == 0) {
            throw UsageError("unknown option " + item + "; usage: " + usage);
        }
        out.push_back(item);
    }
    // With the single-count overload, min and max are equal, so exactly that many must remain.
    if (out.size() < min_count || out.size() > max_count) throw UsageError("usage: " + usage);
    return out;
}

double parse_real(const std::string& text, const std::string& what) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so requiring `end` to reach the text's
    // end rejects "12abc" and trailing spaces. errno was cleared first so that ERANGE reflects
    // this call only.
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE) {
        throw UsageError(what + " must be a number, got '" + text + "'");
    }
    return value;
}

long long parse_integer(const std::string& text, const std::string& what) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE) {
        throw UsageError(what + " must be a whole number, got '" + text + "'");
    }
    return value;
}

}  // namespace tactline::cli

namespace tactline::cli {

TimecodeFormat timecode_format_option(Args& args, double frame_rate, TimecodeCounting fallback) {
    TimecodeFormat format(frame_rate, fallback);
    // --counting replaces the fallback only when it is given; a name that parse_timecode_counting
    // does not accept is a usage error.
    if (const auto counting = args.take_option("--counting")) {
        const auto parsed = parse_timecode_counting(*counting);
        if (!parsed)
            throw UsageError("--counting must be label or real_time, got '" + *counting + "'");
        format.counting = *parsed;
    }
    // drop_frame is always assigned from the flag, so leaving out "--drop-frame" sets it to false
    // whatever the constructor set.
    format.drop_frame = args.take_flag("--drop-frame");
    return format;
}

}  // namespace tactline::cli
