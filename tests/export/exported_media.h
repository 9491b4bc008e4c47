#pragma once
// What an exported file holds, read back by the ffmpeg program: its sound as
// samples and its frames as pictures, and how alike two pictures are.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tactline::test {

// Interleaved stereo 44100 Hz samples of a file's audio; a one-channel file
// is heard on both sides at its own level (not the 3 dB down a mixer gives it).
inline std::vector<float> decoded_audio(const std::filesystem::path& file) {
    const auto channels =
        run_command({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                     "stream=channels", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(channels.status, 0) << channels.err;
    const bool mono = channels.out.substr(0, channels.out.find_first_of("\r\n")) == "1";
    const auto r = run_command({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "f32le", "-ac",
                                mono ? "1" : "2", "-ar", "44100", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<float> samples(r.out.size() / sizeof(float));
    std::memcpy(samples.data(), r.out.data(), samples.size() * sizeof(float));
    if (!mono) return samples;
    std::vector<float> stereo(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = samples[i];
    return stereo;
}

// Frame `n` of a video as the ffmpeg program decodes it.
inline cv::Mat frame_of(const std::filesystem::path& video, int n,
                        const std::filesystem::path& png) {
    const auto r =
        run_command({"ffmpeg", "-v", "error", "-y", "-i", video.string(), "-vf",
                     "select=eq(n\\," + std::to_string(n) + ")", "-frames:v", "1", png.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return cv::imread(png.string(), cv::IMREAD_COLOR);
}

// Picture likeness in luma: chroma is shared by 2 x 2 pixels in any H.264
// picture, so a sharp coloured edge drawn on full-colour pixels cannot survive
// it, while a misplaced overlay or a wrong frame shows at once in luma.
inline double luma_psnr(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat ya, yb;
    cv::cvtColor(a, ya, cv::COLOR_BGR2GRAY);
    cv::cvtColor(b, yb, cv::COLOR_BGR2GRAY);
    return cv::PSNR(ya, yb);
}

}  // namespace tactline::test
