// Feeds arbitrary bytes to the project loader as a cues.json: loading, the
// settings merge and the upgrade write must neither crash nor lose the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/project_file_checks.h"
#include "model/log.h"

namespace {

// One directory per fuzzing process; TMPDIR on a memory file system keeps the
// atomic writes' fsync cheap.
std::filesystem::path work_directory() {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tactline-fuzz-project-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path dir = [] {
        tactline::set_log_sink(nullptr);
        return work_directory();
    }();
    const std::string problem = tactline::fuzz::check_project_file(
        dir, std::string(reinterpret_cast<const char*>(data), size));
    if (!problem.empty()) {
        std::fprintf(stderr, "project file check failed: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
