#pragma once
// Short videos made by ffmpeg for the suites that export or play one.
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace tactline::test {

// A test-pattern video with a 440 Hz tone (H.264 and AAC): `size` as
// "320x240", 24 frames a second.
RunResult make_test_video(const std::filesystem::path& path, const std::string& size, int seconds);

}  // namespace tactline::test
