// tactline-cli: the headless front end. Documents go to standard output, the
// system's log lines to standard error.
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "model/log.h"

namespace {

const char* const USAGE =
    "usage: tactline-cli <command> [arguments]\n"
    "commands:\n"
    "  analyze FILE.mid\n"
    "  work FILE.mid [--title T] [--click-patterns JSON_OBJECT] [--no-start-cut] [--no-end-cut]\n"
    "       [--extra-end-bars N]\n"
    "  beatmap PROJECT_DIR [--video-duration SECONDS]\n"
    "  parse-marker TEXT\n"
    "  smpte to-text SECONDS FPS | smpte to-seconds TEXT FPS\n"
    "  demo DIR\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace tactline::cli;
    tactline::set_log_sink(tactline::stderr_log_sink());
    if (argc < 2) {
        std::fputs(USAGE, stderr);
        return EXIT_BAD_ARGUMENTS;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(USAGE, stdout);
        return EXIT_OK;
    }
    const std::map<std::string, std::function<int(Args&)>> commands = {
        {"analyze", cmd_analyze}, {"work", cmd_work},   {"beatmap", cmd_beatmap},
        {"parse-marker", cmd_parse_marker}, {"smpte", cmd_smpte}, {"demo", cmd_demo},
    };
    auto it = commands.find(command);
    if (it == commands.end()) {
        std::fprintf(stderr, "tactline-cli: unknown command '%s' (try --help)\n", command.c_str());
        return EXIT_BAD_ARGUMENTS;
    }
    Args args(std::vector<std::string>(argv + 2, argv + argc));
    try {
        return it->second(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tactline-cli %s: %s\n", command.c_str(), e.what());
        return EXIT_BAD_ARGUMENTS;
    } catch (const InputError& e) {
        std::fprintf(stderr, "tactline-cli %s: %s\n", command.c_str(), e.what());
        return EXIT_UNUSABLE_INPUT;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tactline-cli %s: unexpected error: %s\n", command.c_str(), e.what());
        return EXIT_UNUSABLE_INPUT;
    }
}
