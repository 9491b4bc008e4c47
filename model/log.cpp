/*
 * Sends diagnostic lines through one replaceable sink. A single mutex guards both writing and
 * swapping the sink, so a line is never written while the sink is being replaced. The sink starts
 * out as the standard-output writer.
 */
#include "model/log.h"

#include <cstdio>
#include <mutex>

namespace tactline {
namespace {

std::mutex& sink_mutex() {
    // Function-local statics are built on first use, so a log call made during another file's
    // static initialisation still finds the mutex and the sink.
    static std::mutex m;
    return m;
}

LogSink& current_sink() {
    static LogSink sink = stdout_log_sink();
    return sink;
}

}  // namespace

LogSink stdout_log_sink() {
    return [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
}

LogSink stderr_log_sink() {
    return [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    };
}

void log(const std::string& line) {
    std::lock_guard<std::mutex> lock(sink_mutex());
    // An empty sink, for example one set from nullptr, silently drops lines instead of throwing
    // bad_function_call.
    if (current_sink()) current_sink()(line);
}

LogSink set_log_sink(LogSink sink) {
    std::lock_guard<std::mutex> lock(sink_mutex());
    LogSink previous = std::move(current_sink());
    current_sink() = std::move(sink);
    return previous;
}

}  // namespace tactline
