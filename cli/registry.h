#pragma once
// Sub-commands register themselves here, one file each, so adding one never
// touches the others.
#include <functional>
#include <map>
#include <string>

#include "cli/cli_args.h"

namespace tactline::cli {

struct Command {
    std::string usage;    // the synopsis shown by --help and in the manual page
    std::string summary;  // what it does, one sentence, for the manual page
    std::function<int(Args&)> run;
};

std::map<std::string, Command>& command_registry();

struct CommandRegistrar {
    CommandRegistrar(const std::string& name, std::string usage, std::function<int(Args&)> run,
                     std::string summary = {}) {
        command_registry()[name] = Command{std::move(usage), std::move(summary), std::move(run)};
    }
};

}  // namespace tactline::cli
