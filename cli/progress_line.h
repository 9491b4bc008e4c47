#pragma once
// Progress of a long command on standard error: one line redrawn in place on
// a terminal, plain percentage lines otherwise (logs, pipes). Log lines
// printed meanwhile go above the bar.
#include <cstdio>
#include <string>

namespace tactline::cli {

class ProgressLine {
public:
    explicit ProgressLine(FILE* out);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void set_percent(int percent);
    // A new phase; a phase without a percentage shows no number.
    void set_phase(const std::string& phase, bool measured);
    void print_log(const std::string& line);
    // Leaves the terminal on a fresh line.
    void finish();

private:
    void draw();
    void clear();

    FILE* out_;
    bool terminal_;
    bool shown_ = false;
    bool measured_ = true;
    int percent_ = -1;
    std::string phase_;
};

}  // namespace tactline::cli
