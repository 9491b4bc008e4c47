#pragma once
#include "cli/cli_args.h"

namespace tactline::cli {

// Each writes its document on standard output and returns the exit code.
int cmd_analyze(Args& args);
int cmd_work(Args& args);
int cmd_beatmap(Args& args);
int cmd_parse_marker(Args& args);
int cmd_smpte(Args& args);
int cmd_demo(Args& args);

}  // namespace tactline::cli
