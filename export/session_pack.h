#pragma once
// The session pack: what a scoring stage gets besides the picture. A cue
// sheet (CSV, HTML, PDF), the hits as CSV, one Broadcast WAV click stem per
// cue (and per "Pickup" marker) stamped with its timecode, and each cue's
// tempo map as a MIDI file. Everything is written into a temporary folder
// beside the output folder and renamed into place at the end.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/beatmap.h"
#include "model/interprete_midi.h"
#include "model/json_io.h"
#include "model/time_utils.h"

namespace tactline {

inline constexpr const char* NOT_ANALYSED = "not analysed";

struct PackHit {
    std::string label;
    std::string kind;
    int bar = 0;
    int beat = 0;
    std::string tc;
    double offset_s = 0.0;
    std::string feet;
    double frames_off = 0.0;
    std::string hit_class;
    int64_t tick = 0;
};

struct PackCue {
    std::string cue;    // the cue number, or the title
    std::string title;  // the MIDI file's stem
    std::string file;
    bool analysed = false;
    std::string start_text;  // the entry's start as stored (for a cue not analysed)

    std::string countoff_tc, start_tc, end_tc;
    double duration_s = 0.0;
    int first_bar = 0, last_bar = 0, bar_count = 0, count_in_bars = 0;
    std::string meters, tempos, clicks;
    std::vector<PackHit> hits;

    std::optional<Work> work;  // placed on the video timeline
    std::shared_ptr<const MidiInspector> inspector;
    double sort_s = 0.0;  // display time of the start, for the order of the sheet
};

struct SessionPack {
    std::filesystem::path project_dir;  // never replaced by the pack
    std::string project_name;
    TimecodeFormat timecode;
    double timecode_offset_s = 0.0;  // display time minus video time
    ojson audio_params = ojson::object();
    std::vector<PackCue> cues;  // in start order
};

// Every cue of the project (or those named in `only`, by cue number, title or
// file name), analysed and placed as the beatmap places them. A cue whose
// file cannot be analysed or placed is kept, marked not analysed.
SessionPack build_session_pack(const std::filesystem::path& project_dir, const ojson& project,
                               std::optional<double> video_duration,
                               const std::vector<std::string>& only = {});

enum class StemFormat { pcm16, pcm24, float32 };
std::optional<StemFormat> parse_stem_bits(const std::string& text);

struct SessionPackOptions {
    bool csv = true, html = true, pdf = true;
    int stem_rate = 48000;
    StemFormat stem_format = StemFormat::pcm24;
    double preroll_s = 0.0;
    bool force = false;
    // Renders the sheet's HTML into a PDF file (the caller's Qt side); the
    // PDF is skipped when it is empty.
    std::function<bool(const std::string& html, const std::filesystem::path& pdf,
                       std::string* error)>
        render_pdf;
    // Called with a line of what is being written and the share done (0-100).
    std::function<void(const std::string& what, int percent)> progress;
};

struct SessionPackResult {
    bool ok = false;
    std::string error;
    std::vector<std::string> written;       // paths relative to the output folder
    std::vector<std::string> not_analysed;  // cue names
};

// Writes the pack into `out_dir`: refused (nothing written) when the folder
// exists and is not empty, unless `force`, and always when it is or holds the
// project folder (replacing it would delete the project).
SessionPackResult write_session_pack(const SessionPack& pack, const std::filesystem::path& out_dir,
                                     const SessionPackOptions& options);

// The pieces, for the writers' callers and tests.
std::string cuesheet_csv(const SessionPack& pack);
std::string hits_csv(const SessionPack& pack);
std::string cuesheet_html(const SessionPack& pack);

// One stem: its samples (mono) at the stem's rate, the first sample's
// position in video-time samples and its TimeReference.
struct ClickStem {
    std::string name;  // file name inside stems/
    int sample_rate = 48000;
    int64_t first_sample = 0;
    int64_t time_reference = 0;
    std::vector<float> samples;
};
// The cue's stem, and one per "Pickup" marker.
std::vector<ClickStem> click_stems(const SessionPack& pack, const PackCue& cue, int sample_rate,
                                   double preroll_s);

// A Broadcast WAV file: bext (version 1) before fmt, then data.
std::string broadcast_wav(const std::vector<float>& samples, int sample_rate, StemFormat format,
                          int64_t time_reference, const std::string& description);
// One sample as the stem stores it (clipped to full scale for integers).
int32_t quantized_sample(float value, StemFormat format);

// The cue's tempo map as a format 1 MIDI file with the source's division.
std::vector<uint8_t> tempo_map_midi(const SessionPack& pack, const PackCue& cue);

// A cue's name made safe as a part of a file name inside the pack.
std::string file_name_part(const std::string& cue_name);

}  // namespace tactline
