#pragma once
// The one sink for the system's diagnostic lines. The GUI leaves it on
// standard output, the CLI points it at standard error, tests capture it.
#include <functional>
#include <string>

namespace tactline {

using LogSink = std::function<void(const std::string&)>;

// Writes one line (no trailing newline expected) through the current sink.
void log(const std::string& line);

// Replaces the sink and returns the previous one.
LogSink set_log_sink(LogSink sink);

// Ready-made sinks.
LogSink stdout_log_sink();
LogSink stderr_log_sink();

}  // namespace tactline
