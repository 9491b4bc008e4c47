#include "model/resources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace tactline {
namespace {
namespace fs = std::filesystem;

// A layout: files (relative to a root) and the program directory; the
// resource directory expected for it.
struct LayoutCase {
    const char* name;
    std::vector<std::string> files;
    const char* expected;
};

class ResourceDirectory : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ResourceDirectory, FollowsTheLayoutOfTheProgram) {
    const LayoutCase& c = GetParam();
    test::TempDir root;
    fs::create_directories(root / "bin");
    for (const std::string& file : c.files) {
        fs::create_directories((root / file).parent_path());
        test::write_text(root / file, "data");
    }
    EXPECT_EQ(resource_directory_for(root / "bin"), root.path() / c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ResourceDirectory,
    ::testing::Values(LayoutCase{"BuildTree", {"bin/arial.ttf", "bin/watermark.png"}, "bin"},
                      LayoutCase{"Installed",
                                 {"share/tactline/arial.ttf", "share/tactline/watermark.png"},
                                 "share/tactline"},
                      // A build whose data sits beside it ignores an installed copy next door.
                      LayoutCase{"BuildTreeBesideAnInstall",
                                 {"bin/arial.ttf", "share/tactline/arial.ttf"},
                                 "bin"},
                      LayoutCase{"MacBundle", {"Resources/arial.ttf"}, "Resources"},
                      LayoutCase{"InstalledWinsOverABundle",
                                 {"share/tactline/arial.ttf", "Resources/x"},
                                 "share/tactline"},
                      // Nothing anywhere: the program's own directory, where a build puts the data.
                      LayoutCase{"NoDataYet", {}, "bin"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tactline
