/*
 * Shows progress on a single line. On a terminal it redraws a 30-character bar and the phase text
 * in place, using a carriage return and erase-to-end. Elsewhere it prints each new percent or
 * phase as its own line. print_log clears the bar, prints the message and redraws, so log lines
 * never share a line with the bar. shown_ records whether a bar is on screen, which clear and
 * finish rely on; the destructor calls finish.
 */
#include "cli/progress_line.h"

#include <unistd.h>

#include <algorithm>

namespace tactline::cli {
namespace {

constexpr int BAR_WIDTH = 30;

}  // namespace

// Whether out is a terminal is checked once, at construction.
ProgressLine::ProgressLine(FILE* out) : out_(out), terminal_(::isatty(::fileno(out)) == 1) {}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::set_percent(int percent) {
    percent = std::clamp(percent, 0, 100);
    // 130 becomes 100. Repeating the percent already shown draws nothing.
    if (percent == percent_ && shown_) return;
    percent_ = percent;
    if (terminal_) {
        draw();
    } else {
        std::fprintf(out_, "%d%%\n", percent_);
        std::fflush(out_);
    }
}

void ProgressLine::set_phase(const std::string& phase, bool measured) {
    phase_ = phase;
    measured_ = measured;
    if (terminal_) {
        draw();
    } else {
        std::fprintf(out_, "%s\n", phase_.c_str());
        std::fflush(out_);
    }
}

void ProgressLine::print_log(const std::string& line) {
    clear();
    std::fprintf(out_, "%s\n", line.c_str());
    // Redraws only once a percent or phase has been set.
    if (terminal_ && (percent_ >= 0 || !phase_.empty())) draw();
    std::fflush(out_);
}

void ProgressLine::finish() {
    // Ends the bar's line so later output starts on a fresh one.
    if (terminal_ && shown_) std::fputc('\n', out_);
    shown_ = false;
    std::fflush(out_);
}

void ProgressLine::draw() {
    std::string bar;
    if (measured_) {
        const int shown_percent = std::max(percent_, 0);
        // At 50%, 15 '#' and 15 '.' are drawn. A negative percent_ shows as 0.
        const int filled = shown_percent * BAR_WIDTH / 100;
        bar = "[" + std::string(static_cast<size_t>(filled), '#') +
              std::string(static_cast<size_t>(BAR_WIDTH - filled), '.') + "] " +
              std::to_string(shown_percent) + "%  ";
    } else {
        // Without a measure the bar is all '~' with no percent.
        bar = "[" + std::string(BAR_WIDTH, '~') + "]  ";
    }
    // "\033[K" erases what is left of an earlier, longer line.
    std::fprintf(out_, "\r%s%s\033[K", bar.c_str(), phase_.c_str());
    std::fflush(out_);
    shown_ = true;
}

void ProgressLine::clear() {
    if (terminal_ && shown_) std::fputs("\r\033[K", out_);
    shown_ = false;
}

}  // namespace tactline::cli
