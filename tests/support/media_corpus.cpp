/*
 * Builds a corpus of small media files with ffmpeg and reads their pictures back, so tests can
 * check which frame a decoder or player shows at a given time. Each test picture carries its own
 * frame number as ten light or dark vertical bands, and most sound tracks hold a short beep that
 * starts at a known frame. make_media_corpus writes each file into the given directory and returns
 * a CorpusFile describing it, leaving out any file whose ffmpeg run fails. decode_gray turns a
 * file back into per-frame timestamps and decoded numbers, and number_shown_at picks from that
 * result the number on screen at a given time.
 */
#include "support/media_corpus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support/test_support.h"

namespace tactline::test {
namespace fs = std::filesystem;
namespace {

// A stripe-coded picture: 10 bits across the width, light 235 on dark 16.
std::string stripes(const std::string& size, const std::string& rate, double seconds) {
    // Band b of ten, counted from the left as floor(X*10/W), is light when bit b of the frame
    // number N is set, so frame 5 (binary 101) lights bands 0 and 2 and numbers up to 1023 fit.
    // Commas inside the expression are escaped so the filter graph parser does not split on them.
    std::ostringstream text;
    text << "color=c=black:s=" << size << ":r=" << rate << ":d=" << seconds
         << ",format=gray,geq=lum='if(gt(bitand(N\\,pow(2\\,floor(X*10/W)))\\,0)\\,235\\,16)'";
    return text.str();
}

// Silence with a 0.1 s 1 kHz beep at `at_s`.
std::string beep(double at_s, int rate, double seconds) {
    std::ostringstream text;
    // Ten significant digits keep a start time such as 72 × 1001 / 24000 = 3.003 s from being
    // rounded when it is written into the expression.
    text.precision(10);
    // Between t = at_s and at_s + 0.1 the sound is a half-amplitude 1 kHz sine whose phase is zero
    // at at_s; everywhere else it is silent.
    text << "aevalsrc=exprs='if(between(t\\," << at_s << "\\," << at_s + 0.1
         << ")\\,0.5*sin(2*PI*1000*(t-" << at_s << "))\\,0)':s=" << rate << ":d=" << seconds;
    return text.str();
}

bool make(const std::vector<std::string>& args) {
    // -y overwrites files left from an earlier run; a failure is recorded without stopping the
    // test, so the rest of the corpus is still built.
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run_command(argv);
    if (r.status != 0) ADD_FAILURE() << "ffmpeg failed: " << r.err;
    return r.status == 0;
}

const std::vector<std::string> H264 = {"-c:v",      "libx264",  "-preset",
                                       "ultrafast", "-pix_fmt", "yuv420p"};

// The left side is taken by value, so concatenating never changes H264 or any other shared
// argument list.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

std::vector<CorpusFile> make_media_corpus(const fs::path& dir, const std::string& only) {
    std::vector<CorpusFile> corpus;
    // An empty `only` builds every file; otherwise only the file with that name is built.
    auto wanted = [&](const std::string& name) { return only.empty() || only == name; };
    auto add = [&](CorpusFile file, const std::vector<std::string>& args) {
        if (!wanted(file.name)) return;
        file.path = dir / file.path;
        // beep_s is the start time of the beep frame, frame × den / num: frame 72 at 24000/1001
        // gives 3.003 s. The output path is appended after all other arguments, and the file joins
        // the corpus only if ffmpeg succeeded.
        file.beep_s = file.beep_frame * file.rate_den / static_cast<double>(file.rate_num);
        if (make(args + std::vector<std::string>{file.path.string()})) corpus.push_back(file);
    };
    // The same formula places each generated beep exactly where its expected frame starts.
    auto beep_at = [](int frame, int num, int den) { return frame * den / double(num); };

    // A ProRes 4:2:2 10-bit QuickTime at 23.976 with a timecode track.
    add({"prores_23976_tc", "prores_tc.mov", 24000, 1001, 320, 180, 0, "01:00:00:00", 1, 48000, -1,
         72},
        {"-f", "lavfi", "-i", stripes("320x180", "24000/1001", 4), "-f", "lavfi", "-i",
         beep(beep_at(72, 24000, 1001), 48000, 4), "-c:v", "prores_ks", "-profile:v", "0",
         "-pix_fmt", "yuv422p10le", "-timecode", "01:00:00:00", "-c:a", "pcm_s16le"});
    // 29.97 H.264 with a drop-frame timecode.
    add({"h264_2997_df", "df2997.mp4", 30000, 1001, 320, 180, 0, "01:00:00;00", 1, 48000, -1, 90},
        std::vector<std::string>{"-f", "lavfi", "-i", stripes("320x180", "30000/1001", 4), "-f",
                                 "lavfi", "-i", beep(beep_at(90, 30000, 1001), 48000, 4)} +
            H264 + std::vector<std::string>{"-timecode", "01:00:00;00", "-c:a", "aac"});
    // A screen recording's variable rate: two frames of every five are missing.
    add({"variable_rate", "vfr.mp4", 30, 1, 320, 180, 0, std::nullopt, 1, 44100, -1, 90},
        std::vector<std::string>{"-f", "lavfi", "-i",
                                 stripes("320x180", "30", 4) + ",select='not(eq(mod(n\\,5)\\,2))'",
                                 "-f", "lavfi", "-i", beep(3.0, 44100, 4)} +
            H264 + std::vector<std::string>{"-vsync", "vfr", "-c:a", "aac"});
    // A phone's portrait clip: stored on its side, with the turn in its metadata.
    if (wanted("rotated_portrait")) {
        const fs::path sideways = dir / "sideways.mp4";
        // A 180x320 picture turned clockwise is stored as 320x180 first; the second step copies
        // its streams unchanged while adding the rotate tag, so only the metadata turns it
        // upright.
        if (make(std::vector<std::string>{"-f", "lavfi", "-i",
                                          stripes("180x320", "25", 4) + ",transpose=clock", "-f",
                                          "lavfi", "-i", beep(3.0, 48000, 4)} +
                 H264 + std::vector<std::string>{"-c:a", "aac", sideways.string()})) {
            // A display matrix of 90 degrees anticlockwise, as ffmpeg reads the tag.
            add({"rotated_portrait", "rotated.mp4", 25, 1, 180, 320, 270, std::nullopt, 1, 48000,
                 -1, 75},
                {"-i", sideways.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
        }
    }
    // A 10-bit 4:2:2 master.
    add({"h264_10bit_422", "tenbit422.mp4", 25, 1, 320, 180, 0, std::nullopt, 1, 48000, -1, 75},
        {"-f", "lavfi", "-i", stripes("320x180", "25", 4), "-f", "lavfi", "-i", beep(3.0, 48000, 4),
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv422p10le", "-c:a", "aac"});
    // An odd-sized web file.
    add({"odd_853x480", "odd853.mkv", 25, 1, 853, 480, 0, std::nullopt, 1, 48000, -1, 50},
        {"-f",        "lavfi",      "-i",        stripes("853x480", "25", 3),
         "-f",        "lavfi",      "-i",        beep(2.0, 48000, 3),
         "-c:v",      "libvpx-vp9", "-deadline", "realtime",
         "-cpu-used", "8",          "-b:v",      "400k",
         "-pix_fmt",  "yuv420p",    "-c:a",      "aac"});
    // A file whose first timestamp is 10 s.
    add({"starts_at_10s", "offset10.mkv", 25, 1, 320, 180, 0, std::nullopt, 1, 48000, -1, 75},
        std::vector<std::string>{"-f", "lavfi", "-i", stripes("320x180", "25", 4), "-f", "lavfi",
                                 "-i", beep(3.0, 48000, 4)} +
            H264 + std::vector<std::string>{"-c:a", "aac", "-output_ts_offset", "10"});
    // A broadcast recording cut in the middle of a group of pictures: the
    // decoder's first picture is the next key frame (source frame 50).
    if (wanted("ts_mid_gop")) {
        const fs::path whole = dir / "whole.ts";
        // Six seconds at 25 fps with a key frame every 50 frames, no B-frames and headers repeated
        // at each key frame, so decoding can begin again at a later key frame after the cut.
        if (make(std::vector<std::string>{"-f", "lavfi", "-i", stripes("320x180", "25", 6), "-f",
                                          "lavfi", "-i", beep(5.0, 48000, 6)} +
                 H264 +
                 std::vector<std::string>{"-g", "50", "-bf", "0", "-x264-params",
                                          "repeat-headers=1", "-c:a", "mp2", whole.string()})) {
            const std::string bytes = slurp(whole);
            // The cut is a whole number of 188-byte transport packets, about a quarter of the way
            // into the file, so the kept tail still begins on a packet boundary.
            const size_t cut = 188 * (bytes.size() / 188 / 4);
            // Built directly rather than through add, so beep_s is set by hand below instead of
            // from the frame rate alone.
            CorpusFile file{
                "ts_mid_gop", dir / "midgop.ts", 25, 1, 320, 180, 0, std::nullopt, 1, 48000, -1,
                125};
            write_text(file.path, bytes.substr(cut));
            // The beep's video time counts from the first decodable frame (50).
            file.beep_s = (125 - 50) / 25.0;
            corpus.push_back(file);
        }
    }
    // Sound with a 0.5 s hole in its timestamps.
    add({"audio_gap", "gap.mkv", 25, 1, 320, 180, 0, std::nullopt, 1, 48000, -1, 75},
        std::vector<std::string>{"-f", "lavfi", "-i", stripes("320x180", "25", 4), "-f", "lavfi",
                                 "-i",
                                 beep(3.0, 48000, 4) + ",aselect='not(between(t\\,1.0\\,1.5))'"} +
            H264 + std::vector<std::string>{"-c:a", "aac", "-fps_mode:a", "passthrough"});
    // No sound at all.
    add({"no_audio", "noaudio.mp4", 25, 1, 320, 180, 0, std::nullopt, 0, 0, -1, -1},
        std::vector<std::string>{"-f", "lavfi", "-i", stripes("320x180", "25", 4)} + H264);
    // 5.1, the beep only in the centre channel.
    add({"surround_51", "surround.mp4", 25, 1, 320, 180, 0, std::nullopt, 6, 48000, -1, 75},
        std::vector<std::string>{"-f", "lavfi", "-i", stripes("320x180", "25", 4), "-f", "lavfi",
                                 "-i", beep(3.0, 48000, 4), "-filter_complex",
                                 "[1:a]pan=5.1|FC=c0[a]", "-map", "0:v", "-map", "[a]"} +
            H264 + std::vector<std::string>{"-c:a", "aac"});
    return corpus;
}

// Reads the number written by stripes from one row at 45 % of the height, expecting one byte per
// pixel with rows `width` bytes apart. Example: a 180-row frame uses row 81, and a width of 320
// samples x = 16, 48, ..., 304, the centre of each band.
int burnt_in_number(const uint8_t* gray, int width, int height) {
    if (width < 10 || height < 2) return -1;
    const uint8_t* row = gray + static_cast<size_t>(height * 45 / 100) * width;
    int number = 0;
    for (int b = 0; b < 10; ++b) {
        const int x = static_cast<int>((b + 0.5) * width / 10.0);
        const int v = row[x];
        // Encoded bands drift from 16 and 235, so values up to 96 count as dark and from 160 as
        // light; anything between means the row is not a stripe code and the frame gets -1.
        if (v > 96 && v < 160) return -1;  // neither light nor dark: not a stripe
        if (v >= 160) number |= 1 << b;
    }
    return number;
}

GrayFrames decode_gray(const fs::path& video, int width, int height) {
    GrayFrames frames;
    frames.width = width;
    frames.height = height;
    // ffprobe prints one best-effort timestamp per decoded frame, one per line.
    const RunResult probe =
        run_command({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "frame=best_effort_timestamp_time", "-of", "csv=p=0", video.string()});
    EXPECT_EQ(probe.status, 0) << probe.err;
    std::istringstream lines(probe.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) frames.times_s.push_back(std::stod(line));
    }
    // Passthrough keeps ffmpeg from duplicating or dropping frames to reach a constant rate, so
    // the raw pictures line up one to one with the probed timestamps.
    const RunResult raw =
        run_command({"ffmpeg", "-v", "error", "-i", video.string(), "-map", "0:v:0", "-fps_mode",
                     "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    EXPECT_EQ(raw.status, 0) << raw.err;
    const size_t size = static_cast<size_t>(width) * height;
    // Each frame is width × height gray bytes and a trailing partial chunk is ignored; the
    // caller's width and height must match the decoded picture for the chunks to line up.
    for (size_t at = 0; at + size <= raw.out.size(); at += size) {
        frames.numbers.push_back(
            burnt_in_number(reinterpret_cast<const uint8_t*>(raw.out.data() + at), width, height));
    }
    EXPECT_EQ(frames.numbers.size(), frames.times_s.size()) << video;
    if (!frames.times_s.empty()) {
        // Times are rebased so the first frame sits at zero, which makes a file whose first
        // timestamp is 10 s read like the others.
        const double first = frames.times_s.front();
        for (double& t : frames.times_s) t -= first;
    }
    return frames;
}

// Returns the number of the highest-indexed frame whose time is at most t plus an eighth of a
// frame, the first frame's number when no frame qualifies, and -1 when there are none. At 25 fps
// the slack is 0.005 s, so t = 0.036 already picks the frame at 0.04.
int number_shown_at(const GrayFrames& frames, double t, double fps) {
    int shown = frames.numbers.empty() ? -1 : frames.numbers.front();
    for (size_t k = 0; k < frames.times_s.size() && k < frames.numbers.size(); ++k) {
        if (frames.times_s[k] <= t + 0.125 / fps) shown = frames.numbers[k];
    }
    return shown;
}

}  // namespace tactline::test
