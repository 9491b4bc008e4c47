// Sub-command that writes the export's click track as a WAV file.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "cli/project_input.h"
#include "cli/registry.h"
#include "export/metronome_track.h"
#include "model/atomic_file.h"
#include "model/cue_manager.h"
#include "model/json_io.h"
#include "model/sequence_processor.h"
#include "model/settings.h"

namespace tactline::cli {
namespace fs = std::filesystem;

namespace {

// The samples are copied straight from memory while the header is built byte by byte as
// little-endian. On a big-endian host the two would disagree, so such a build is refused at
// compile time.
static_assert(std::endian::native == std::endian::little, "WAV samples are written as in memory");

// Lowest byte first, as RIFF stores every integer.
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// RIFF/WAVE, IEEE float (format 3) with the cbSize field and the fact chunk
// that non-PCM files carry.
std::string wav_bytes(const StereoTrack& track) {
    // The header is 12 bytes (RIFF, size, WAVE), 26 for fmt, 12 for fact and 8 for the data
    // chunk's header: 58 in all, which is the size reserved below.
    constexpr uint16_t CHANNELS = 2;
    constexpr uint16_t BITS = 32;
    constexpr uint32_t RATE = metronome_track::SAMPLE_RATE;
    const uint64_t data_bytes = track.samples.size() * sizeof(float);
    std::string out;
    out.reserve(58 + data_bytes);
    out += "RIFF";
    // The RIFF size counts everything after its own 8 bytes. For 1000 stereo frames, data_bytes is
    // 8000 and the size is 4 + 26 + 12 + 8008 = 8050.
    put_u32(out, static_cast<uint32_t>(4 + (8 + 18) + (8 + 4) + (8 + data_bytes)));
    out += "WAVE";
    out += "fmt ";
    put_u32(out, 18);
    put_u16(out, 3);
    put_u16(out, CHANNELS);
    put_u32(out, RATE);
    // Byte rate: the rate times 2 channels times 4 bytes per sample.
    put_u32(out, RATE * CHANNELS * BITS / 8);
    put_u16(out, CHANNELS * BITS / 8);
    put_u16(out, BITS);
    // cbSize 0: no extension bytes follow, which keeps the fmt chunk at the 18 bytes declared
    // above.
    put_u16(out, 0);
    out += "fact";
    put_u32(out, 4);
    // The fact chunk holds frames per channel, not the count of interleaved samples.
    put_u32(out, static_cast<uint32_t>(track.frame_count()));
    out += "data";
    put_u32(out, static_cast<uint32_t>(data_bytes));
    const size_t header = out.size();
    out.resize(header + data_bytes);
    std::memcpy(out.data() + header, track.samples.data(), data_bytes);
    return out;
}

int cmd_click_track(Args& args) {
    const std::string usage =
        "click-track PROJECT_DIR --duration SECONDS --out FILE.wav [--video-duration SECONDS]";
    const auto duration_text = args.take_option("--duration");
    const auto out_text = args.take_option("--out");
    const auto video_duration_text = args.take_option("--video-duration");
    const auto pos = args.positionals(1, usage);
    // Checked after positionals(), so an unknown option is reported before a missing --duration or
    // --out.
    if (!duration_text || !out_text) throw UsageError("usage: " + usage);
    const double duration = parse_real(*duration_text, "--duration");
    // The data chunk's size field is 32 bits: about 3.4 hours of stereo float.
    const double max_seconds =
        (std::numeric_limits<uint32_t>::max() - 64.0) / 8.0 / metronome_track::SAMPLE_RATE;
    if (!std::isfinite(duration) || duration < 0.0 || duration > max_seconds) {
        throw UsageError("--duration must be between 0 and " + std::to_string(max_seconds));
    }
    std::optional<double> video_duration;
    if (video_duration_text) video_duration = parse_real(*video_duration_text, "--video-duration");
    const fs::path dir = project_directory(pos[0]);
    const ojson project = load_project_file(dir);
    // Without --video-duration, 0 is passed as the video's duration.
    Beatmap beatmap = project_beatmap(dir, project, video_duration.value_or(0.0));
    // A stable sort orders the works by start time; works with equal starts keep the order in
    // which project_beatmap returned them.
    std::stable_sort(beatmap.works.begin(), beatmap.works.end(),
                     [](const Work& a, const Work& b) { return a.start_time_s < b.start_time_s; });

    ojson audio_params = ojson::object();
    // When the project does not set them, the volume defaults to 0.6 and the click offset to 0 ms.
    audio_params["metronome_volume"] = audio_param(project, "metronome_volume", 0.6);
    audio_params["click_offset_ms"] = audio_param(project, "click_offset_ms", 0.0);
    const StereoTrack track = _generate_metronome_audio_track(beatmap, duration, audio_params);

    std::string error;
    // write_file_atomic is given the whole file at once. On failure, `error` holds its reason, and
    // that is reported as unusable input (exit 1).
    if (!write_file_atomic(*out_text, wav_bytes(track), &error)) {
        throw InputError("cannot write '" + *out_text + "': " + error);
    }
    // Standard output gets only this one JSON line; the WAV goes to the file.
    ojson doc;
    doc["out"] = *out_text;
    doc["sample_rate"] = metronome_track::SAMPLE_RATE;
    doc["channels"] = 2;
    doc["frames"] = track.frame_count();
    const std::string text = dump_json(doc);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return EXIT_OK;
}

const CommandRegistrar click_track_command{
    "click-track",
    "click-track PROJECT_DIR --duration SECONDS --out FILE.wav [--video-duration SECONDS]",
    cmd_click_track, "Write the project's metronome track as a WAV file."};

}  // namespace
}  // namespace tactline::cli
