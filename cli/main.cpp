// tactline-cli: the headless front end. Documents go to standard output, the
// system's log lines to standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/registry.h"
#include "model/log.h"
#include "model/version.h"

namespace tactline::cli {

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

}  // namespace
}  // namespace tactline::cli

int main(int argc, char** argv) {
    using namespace tactline::cli;
    tactline::set_log_sink(tactline::stderr_log_sink());
    if (argc < 2) {
        print_usage(stderr);
        return EXIT_BAD_ARGUMENTS;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_usage(stdout);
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
