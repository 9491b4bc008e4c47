#pragma once
// Argument handling shared by the sub-commands.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/time_utils.h"

namespace tactline::cli {

constexpr int EXIT_OK = 0;
constexpr int EXIT_UNUSABLE_INPUT = 1;
constexpr int EXIT_BAD_ARGUMENTS = 2;

// Thrown for bad arguments; main turns it into one line and exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Thrown when the input cannot be used; exit code 1.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Args {
public:
    explicit Args(std::vector<std::string> items) : items_(std::move(items)) {}

    // Removes "--name VALUE" (or "--name=VALUE") and returns VALUE.
    std::optional<std::string> take_option(const std::string& name);
    // Removes the flag "--name" and says whether it was there.
    bool take_flag(const std::string& name);
    // The remaining positional arguments; any leftover "--x" is a usage error.
    std::vector<std::string> positionals(size_t expected, const std::string& usage) const;
    // Between `min_count` and `max_count` positional arguments.
    std::vector<std::string> positionals(size_t min_count, size_t max_count,
                                         const std::string& usage) const;

private:
    std::vector<std::string> items_;
};

double parse_real(const std::string& text, const std::string& what);

// "--counting label|real_time" (`fallback` when absent) and "--drop-frame" at `frame_rate`.
TimecodeFormat timecode_format_option(Args& args, double frame_rate, TimecodeCounting fallback);
long long parse_integer(const std::string& text, const std::string& what);

}  // namespace tactline::cli
