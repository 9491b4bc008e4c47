#pragma once
// Short, small videos of the forms picture departments deliver, made with
// ffmpeg. Every picture carries its own source frame number in ten stripes
// (stripe b light when bit b is set), so a test reads which source frame any
// decoded picture came from, however it was scaled, turned or re-encoded.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tactline::test {

struct CorpusFile {
    std::string name;
    std::filesystem::path path;
    int rate_num = 25;  // the base rate frames are counted at
    int rate_den = 1;
    int upright_width = 320;
    int upright_height = 180;
    int rotation = 0;  // clockwise degrees to stand upright
    std::optional<std::string> timecode;
    int audio_channels = 1;  // 0: no sound
    int audio_rate = 48000;
    // Video time of the 1 kHz beep: the start of the source frame it was laid under.
    double beep_s = -1.0;
    int beep_frame = -1;

    double fps() const { return static_cast<double>(rate_num) / rate_den; }
};

// Makes every file in `dir` (a few seconds of work on two cores), or only
// the one named `only`. Failures are reported with ADD_FAILURE and the file
// left out.
std::vector<CorpusFile> make_media_corpus(const std::filesystem::path& dir,
                                          const std::string& only = "");

// The number a stripe-coded gray picture carries (read along the row at 45 %
// of its height), or -1 when the row is not a stripe code.
int burnt_in_number(const uint8_t* gray, int width, int height);

// Every picture of a video as ffmpeg decodes it (turned upright, as decoded:
// no frame repeated or dropped), in 8-bit gray.
struct GrayFrames {
    int width = 0;
    int height = 0;
    std::vector<double> times_s;  // presentation times, from the first frame's
    std::vector<int> numbers;     // burnt-in numbers
};
GrayFrames decode_gray(const std::filesystem::path& video, int width, int height);

// The number shown at video time `t` by a file decoded into `frames`: the
// latest picture whose time is at or before it (an eighth of a frame of
// slack), the first one before that.
int number_shown_at(const GrayFrames& frames, double t, double fps);

}  // namespace tactline::test
