// tactline-cli: the headless front end. Documents go to standard output, the
// system's log lines to standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/registry.h"
#include "model/log.h"
#include "model/version.h"

namespace tactline::cli {

// Runs the command-line front end: the first argument chooses either a built-in action (help,
// manual page, version) or a command from a table that CommandRegistrar objects in the other files
// fill in. The table is a function-local static, so registrars in other files can add to it during
// their own static initialisation, whatever order that runs in. The usage list and the manual page
// both walk this one std::map, so both list commands in name order. main wraps the remaining
// arguments in Args and runs the command. It turns UsageError into exit status 2, and InputError
// or any other std::exception into status 1, with a one-line message on standard error.
std::map<std::string, Command>& command_registry() {
    static std::map<std::string, Command> registry;
    return registry;
}

namespace {

void print_usage(FILE* out) {
    std::fputs(
        "usage: tactline-cli <command> [arguments]\n"
        "       tactline-cli --help | --version\ncommands:\n",
        out);
    for (const auto& [name, command] : command_registry()) {
        std::fprintf(out, "  %s\n", command.usage.c_str());
    }
}

// Text for roff: backslashes and minus signs escaped, no line starting with a dot.
std::string roff(const std::string& text) {
    // For example, a\b-c becomes a\eb\-c, so roff prints a backslash and a real minus sign instead
    // of reading escapes or hyphens.
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // Only the first character matters here: a leading dot or apostrophe would make roff read the
    // line as a request. \& is a zero-width prefix, so .5 s becomes \&.5 s.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// The manual page, made from the same table as --help so the two cannot differ.
void print_manual_page(FILE* out) {
    std::fprintf(out, ".TH TACTLINE\\-CLI 1 \"\" \"Tactline %s\" \"User Commands\"\n",
                 tactline::version());
    std::fputs(
        ".SH NAME\n"
        "tactline\\-cli \\- Tactline without a window: inspect, render, export, demo\n"
        ".SH SYNOPSIS\n"
        ".B tactline\\-cli\n"
        ".I command\n"
        ".RI [ arguments ]\n"
        ".br\n"
        ".B tactline\\-cli\n"
        ".BR \\-\\-help \" | \" \\-\\-version\n"
        ".SH DESCRIPTION\n"
        ".B tactline\\-cli\n"
        "runs Tactline's analysis, overlays, click track and export from the command line.\n"
        "Documents (JSON, images, audio) go to standard output or to the named file;\n"
        "diagnostics go to standard error.\n"
        "Every file it writes is written whole beside its target and then renamed over it.\n"
        ".SH COMMANDS\n",
        out);
    for (const auto& [name, command] : command_registry()) {
        std::string usage = command.usage;
        std::string rest;
        // A usage text may span several lines. Its first line becomes the bold tag of the .TP
        // entry, and each later line follows on its own line, ended by .br.
        if (const size_t line_end = usage.find('\n'); line_end != std::string::npos) {
            rest = usage.substr(line_end + 1);
            usage.resize(line_end);
        }
        std::fprintf(out, ".TP\n.B %s\n", roff(usage).c_str());
        size_t from = 0;
        while (from < rest.size()) {
            size_t to = rest.find('\n', from);
            if (to == std::string::npos) to = rest.size();
            std::string line = rest.substr(from, to - from);
            // Leading spaces are trimmed. A line made only of spaces has no non-space character,
            // so find_first_not_of returns npos and the whole line is erased.
            line.erase(0, line.find_first_not_of(' '));
            std::fprintf(out, "%s\n.br\n", roff(line).c_str());
            // Stepping past the newline means a trailing newline in rest ends the loop instead of
            // producing an empty line.
            from = to + 1;
        }
        if (!command.summary.empty()) std::fprintf(out, "%s\n", roff(command.summary).c_str());
    }
    std::fputs(
        ".SH EXIT STATUS\n"
        "0 on success; 1 when an input cannot be used (a project file that does not parse,\n"
        "a value beyond its limits, a file that may not be replaced), with one line on\n"
        "standard error saying what and where, and nothing written; 2 for wrong arguments.\n"
        ".SH EXAMPLES\n"
        ".nf\n"
        "tactline\\-cli demo /tmp/d\n"
        "tactline\\-cli render\\-frame /tmp/d/project /tmp/d/demo.mp4 \\-\\-time 5 "
        "\\-\\-out /tmp/f.png\n"
        ".fi\n"
        ".SH SEE ALSO\n"
        ".BR tactline (1)\n",
        out);
}

}  // namespace
}  // namespace tactline::cli

int main(int argc, char** argv) {
    using namespace tactline::cli;
    // The log sink is set before any command runs, so log lines from commands go to standard error
    // and leave standard output to documents.
    tactline::set_log_sink(tactline::stderr_log_sink());
    // With no command at all, usage goes to standard error, because standard output is kept for
    // documents.
    if (argc < 2) {
        print_usage(stderr);
        return EXIT_BAD_ARGUMENTS;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_usage(stdout);
        return EXIT_OK;
    }
    if (name == "--manpage") {
        print_manual_page(stdout);
        return EXIT_OK;
    }
    if (name == "--version") {
        std::printf("tactline-cli %s\n", tactline::version());
        return EXIT_OK;
    }
    auto it = command_registry().find(name);
    if (it == command_registry().end()) {
        std::fprintf(stderr, "tactline-cli: unknown command '%s' (try --help)\n", name.c_str());
        return EXIT_BAD_ARGUMENTS;
    }
    // The command sees only the arguments after its name.
    Args args(std::vector<std::string>(argv + 2, argv + argc));
    try {
        return it->second.run(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tactline-cli %s: %s\n", name.c_str(), e.what());
        return EXIT_BAD_ARGUMENTS;
    } catch (const InputError& e) {
        std::fprintf(stderr, "tactline-cli %s: %s\n", name.c_str(), e.what());
        return EXIT_UNUSABLE_INPUT;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tactline-cli %s: unexpected error: %s\n", name.c_str(), e.what());
        return EXIT_UNUSABLE_INPUT;
    }
}
