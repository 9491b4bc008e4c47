// Stored project files that once broke the loader (found by the fuzz target
// or written by hand): each must load and upgrade without losing anything.
#include <gtest/gtest.h>

#include "fuzz/project_file_checks.h"
#include "model/log.h"
#include "support/test_support.h"

namespace tactline {
namespace {
namespace fs = std::filesystem;

TEST(ProjectFileRegressions, EveryStoredInputLoadsAndNothingIsLost) {
    const fs::path folder = fs::path(TACTLINE_TEST_DATA) / "project_regressions";
    ASSERT_TRUE(fs::is_directory(folder));
    test::LogCapture quiet;
    size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        test::TempDir dir;
        EXPECT_EQ(fuzz::check_project_file(dir.path(), test::slurp(entry.path())), "");
        ++seen;
    }
    EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace tactline
