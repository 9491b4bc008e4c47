#pragma once
// Sub-commands register themselves here, one file each, so adding one never
// touches the others.
#include <functional>
#include <map>
#include <string>

#include "cli/cli_args.h"

namespace tactline::cli {

struct Command {
    std::string usage;  // the synopsis line shown by --help
    std::function<int(Args&)> run;
};

std::map<std::string, Command>& command_registry();

struct CommandRegistrar {
    CommandRegistrar(const std::string& name, std::string usage, std::function<int(Args&)> run) {
        command_registry()[name] = Command{std::move(usage), std::move(run)};
    }
};

}  // namespace tactline::cli
