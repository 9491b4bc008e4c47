// The session pack: the conventions' worked example through tactline-cli,
// the files read back by tools nobody here wrote (midicsv, sox, ffprobe,
// pdftoppm), and the stems against the export's click track.
#include "export/session_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "export/metronome_track.h"
#include "model/cue_manager.h"
#include "model/sequence_processor.h"
#include "support/test_support.h"

namespace tactline {
namespace {

namespace fs = std::filesystem;

// Puts the built tactline-cli binary in front of the arguments and runs it, so callers pass only
// the subcommand and its options; status, stdout and stderr come back in the RunResult.
test::RunResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), TACTLINE_CLI_PATH);
    return test::run_command(args);
}

// Reads `size` bytes (at most 4) as an unsigned little-endian number, walking from the highest
// byte down and shifting each in; for example bytes 80 BB 00 00 give 0xBB80 = 48000.
uint32_t le(const std::string& bytes, size_t at, int size) {
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// A WAV file's chunks in order (id -> body) and their order.
struct Chunks {
    // Chunk ids as met, so a repeated id appears twice here while the map below keeps only the
    // last body seen for it.
    std::vector<std::string> order;
    std::map<std::string, std::string> body;
};
// Returns an empty Chunks unless the 12-byte RIFF/WAVE header is there; otherwise walks the chunk
// list from offset 12, each chunk being a 4-byte id, a 4-byte little-endian size and the body.
Chunks chunks_of(const std::string& file) {
    Chunks c;
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) {
        return c;
    }
    // Stops once fewer than 8 bytes remain for another chunk header; a body cut short by the end
    // of the file is kept as far as substr can reach.
    for (size_t at = 12; at + 8 <= file.size();) {
        const std::string id = file.substr(at, 4);
        const uint32_t size = le(file, at + 4, 4);
        c.order.push_back(id);
        c.body[id] = file.substr(at + 8, size);
        // RIFF bodies are padded to an even length, so an odd size skips one more byte: a 5-byte
        // body moves the cursor 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size % 2);
    }
    return c;
}

// Joins the two 32-bit halves of the BWF TimeReference at bytes 338 and 342 of the bext body into
// one 64-bit sample count; .at throws when the file has no bext chunk.
int64_t time_reference(const Chunks& c) {
    const std::string& bext = c.body.at("bext");
    return static_cast<int64_t>(le(bext, 338, 4)) | (static_cast<int64_t>(le(bext, 342, 4)) << 32);
}

// 24-bit samples of a mono data chunk.
std::vector<int32_t> pcm24(const std::string& data) {
    // Three bytes per sample, so trailing bytes that do not make a whole sample are dropped.
    std::vector<int32_t> out(data.size() / 3);
    for (size_t i = 0; i < out.size(); ++i) {
        int32_t v = static_cast<int32_t>(le(data, 3 * i, 3));
        // Sign-extends the 24-bit value: 0xFFFFFF becomes -1 and 0x800000 becomes -8388608.
        if (v & 0x800000) v -= 0x1000000;
        out[i] = v;
    }
    return out;
}

// Strips spaces only, not tabs or line ends; a cell of nothing but spaces becomes empty.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? ""
                                      : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Splits on CRLF only, and any text after the last CRLF is not returned but fails the expectation
// below; empty text gives no lines and passes.
std::vector<std::string> csv_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "every line ends with CRLF";
    return lines;
}

// Plain comma split with no quote handling: "a,,b" gives {"a", "", "b"} and an empty line gives
// one empty field.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == ',') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// The conventions' worked example: 24 fps, video 00:00:00:00 shown as
// 01:00:00:00, 1M3_Chase.mid at 01:00:10:00 with 2 count-in bars, 8 bars of
// 4/4 at quarter = 120, 480 ticks, StandardPunch at bar 5 beat 1.
fs::path worked_example(const test::TempDir& dir, const std::string& extra_cues = "") {
    // The project sits in its own subfolder so the tests can aim --out at its parent and at the
    // project itself.
    const fs::path project = dir / "project";
    fs::create_directories(project);
    // At 480 ticks a quarter a 4/4 bar is 1920 ticks: the marker at 4 * 1920 falls on bar 5 beat 1
    // and the track ends after 8 bars; 500000 microseconds a quarter is 120 per minute.
    test::write_midi(project / "1M3_Chase.mid", 480,
                     {test::track_at({test::tempo_at(0, 500000), test::ts_at(0, 4, 4),
                                      test::marker_at(4 * 1920, "StandardPunch")},
                                     8 * 1920)});
    // extra_cues is pasted just before the closing bracket of the cues array, so it must begin
    // with a comma.
    test::write_text(project / "cues.json", R"({"frame_rate": 24.0,
        "animation_params": {"smpte_origin_video_time": "00:00:00:00",
                             "smpte_origin_display_time": "01:00:00:00"},
        "cues": [{"file_name": "1M3_Chase.mid", "start_time_smpte": "01:00:10:00",
                  "count_in_bars": 2})" + extra_cues +
                                                "]}");
    return project;
}

TEST(SessionPack, WorkedExampleThroughTheCommandLine) {
    test::TempDir dir;
    const fs::path project = worked_example(dir);
    const fs::path out = dir / "pack";
    // Expected sheet numbers: a 4/4 bar at 120 is 2 s, so the 2 count-in bars start 4 s early at
    // 01:00:06:00, the 8 bars last 16 s to 01:00:26:00, and bar 5 lies 8 s in, at 01:00:18:00.
    const auto run = cli({"session-pack", project.string(), "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto doc = nlohmann::json::parse(run.out);
    EXPECT_EQ(doc["not_analysed"].size(), 0u);

    const std::string sheet = test::slurp(out / "cuesheet.csv");
    // The sheet must open with these three bytes, which are cut off before the rows are split.
    ASSERT_EQ(sheet.substr(0, 3), "\xEF\xBB\xBF");
    const auto rows = csv_lines(sheet.substr(3));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0],
              "cue,title,file,countoff_tc,start_tc,end_tc,duration,duration_s,first_bar,last_bar,"
              "bar_count,count_in_bars,meters,tempos,clicks,fps,hits");
    EXPECT_EQ(fields(rows[1]),
              (std::vector<std::string>{"1M3", "1M3_Chase", "1M3_Chase.mid", "01:00:06:00",
                                        "01:00:10:00", "01:00:26:00", "0:16", "16.000", "1", "8",
                                        "8", "2", "4/4@1", "120@1|1", "12-0@1|1", "24", "1"}));

    const auto hits = csv_lines(test::slurp(out / "hits.csv").substr(3));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0], "cue,label,kind,bar,beat,tc,offset_s,feet,frames_off,class");
    // 8 s at 24 fps is 192 frames, which reads as 12+00 at 16 frames to the foot.
    EXPECT_EQ(hits[1], "1M3,StandardPunch,punch,5,1,01:00:18:00,8.000,12+00,0.00,hit");

    // The stem is named after its cue and the count-off timecode 01:00:06:00 with the colons
    // dropped.
    const fs::path stem = out / "stems" / "1M3_click_01000600.wav";
    ASSERT_TRUE(fs::exists(stem));
    const Chunks wav = chunks_of(test::slurp(stem));
    ASSERT_GE(wav.order.size(), 3u);
    EXPECT_EQ(wav.order[0], "bext");
    EXPECT_EQ(wav.order[1], "fmt ");
    // Reads the 2-byte version field that follows the 8-byte TimeReference.
    EXPECT_EQ(le(wav.body.at("bext"), 346, 2), 1u) << "bext version";
    // The stem starts at the count-off, 3606 s after midnight on the display timecode: 3606 *
    // 48000 = 173088000 samples.
    EXPECT_EQ(time_reference(wav), 173088000);
    const std::string& fmt = wav.body.at("fmt ");
    EXPECT_EQ(le(fmt, 0, 2), 1u);      // PCM
    EXPECT_EQ(le(fmt, 2, 2), 1u);      // mono
    EXPECT_EQ(le(fmt, 4, 4), 48000u);  // rate
    EXPECT_EQ(le(fmt, 14, 2), 24u);    // bits
    const std::vector<int32_t> samples = pcm24(wav.body.at("data"));
    // 1008000 samples are 21 s at 48 kHz.
    EXPECT_EQ(samples.size(), 1008000u);
    // The first count-in click starts on sample 0: silent there (the attack
    // ramps from 0), sounding within the attack.
    EXPECT_EQ(samples[0], 0);
    EXPECT_NE(samples[20], 0);
    // The bext body's free-text coding history starts at byte 602, after the fixed fields.
    const std::string history = wav.body.at("bext").substr(602);
    EXPECT_EQ(history.substr(0, 40), std::string("A=PCM,F=48000,W=24,M=mono,T=Tactline\r\n"));

    const std::string midi = test::slurp(out / "midi" / "1M3_tempo.mid");
    // Header: format 1, one track, division 480.
    EXPECT_EQ(midi.substr(0, 14), std::string("MThd\0\0\0\x06\0\x01\0\x01\x01\xE0", 14));
    // Each meta event is searched for anywhere in the file, so only its bytes are fixed, not its
    // position or delta time.
    EXPECT_NE(midi.find(std::string("\xFF\x54\x05\x01\x00\x0A\x00\x00", 8)), std::string::npos);
    EXPECT_NE(midi.find(std::string("\xFF\x51\x03\x07\xA1\x20", 6)), std::string::npos);
    EXPECT_NE(midi.find(std::string("\xFF\x58\x04\x04\x02\x18\x08", 7)), std::string::npos);

    const std::string html = test::slurp(out / "cuesheet.html");
    // The HTML must stand alone: no scripts or linked stylesheets, and a print rule that keeps
    // blocks from splitting across pages.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<link"), std::string::npos);
    EXPECT_NE(html.find("break-inside: avoid"), std::string::npos);
    EXPECT_EQ(test::slurp(out / "cuesheet.pdf").substr(0, 5), "%PDF-");
    // Nothing of ours is left beside the pack.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        // rfind(prefix, 0) returns 0 only when the name starts with the prefix, so any entry
        // starting with ".tactline-" fails here.
        EXPECT_EQ(entry.path().filename().string().rfind(".tactline-", 0), std::string::npos)
            << entry.path();
    }
}

TEST(SessionPack, ToolsNobodyHereWroteReadThePack) {
    test::TempDir dir;
    const fs::path project = worked_example(dir);
    // 96 ticks a quarter: four bars of 3/4 at 750000 microseconds (80 a minute) take 1152 ticks,
    // then from bar 5 it is 6/8 at 600000 with the Pickup marker, and four 288-tick bars follow to
    // tick 2304.
    test::write_midi(
        project / "2m1 Wiegenlied.mid", 96,
        {test::track_at(
            {test::tempo_at(0, 750000), test::ts_at(0, 3, 4), test::tempo_at(96 * 3 * 4, 600000),
             test::ts_at(96 * 3 * 4, 6, 8), test::marker_at(96 * 3 * 4, "Pickup")},
            96 * 3 * 4 + 4 * 96 * 3)});
    std::string cues = test::slurp(project / "cues.json");
    // Replaces the last closing bracket, the end of the cues array, to append a second cue whose
    // file name has a space and a lower-case prefix.
    cues.replace(cues.rfind(']'), 1, R"(, {"file_name": "2m1 Wiegenlied.mid",
        "start_time_smpte": "01:00:40:00", "count_in_bars": 1}])");
    test::write_text(project / "cues.json", cues);
    const fs::path out = dir / "pack";
    const auto run = cli({"session-pack", project.string(), "--out", out.string(), "--stem-rate",
                          "44100", "--stem-bits", "16"});
    ASSERT_EQ(run.status, 0) << run.err;

    // midicsv shows the tempi, meters and markers that `analyze` reports.
    for (const auto& [file, tempo_file] : {std::pair{"1M3_Chase.mid", "1M3_tempo.mid"},
                                           std::pair{"2m1 Wiegenlied.mid", "2M1_tempo.mid"}}) {
        SCOPED_TRACE(file);
        // analyze reads the source file; its tempo map and meters are the reference for what
        // midicsv finds in the exported tempo file.
        const auto analysis =
            nlohmann::json::parse(cli({"analyze", (project / file).string()}).out);
        const auto csv = test::run_command({"midicsv", (out / "midi" / tempo_file).string()});
        ASSERT_EQ(csv.status, 0) << csv.err;
        // The tempo in force from each tick on (the analysis starts from a default).
        std::map<long long, long long> expected_tempi, got_tempi;
        std::string expected_meters, got_meters;
        // Keyed by tick, so a later tempo at the same tick replaces the earlier one, on both sides
        // alike.
        for (const auto& t : analysis["tempo_map"]) {
            expected_tempi[t["tick"].get<long long>()] = t["tempo"].get<long long>();
        }
        // Meters become a "tick:num/den " string in event order, so order and repeats count.
        for (const auto& m : analysis["time_signature_events"]) {
            expected_meters += std::to_string(m["tick"].get<long long>()) + ":" +
                               std::to_string(m["numerator"].get<int>()) + "/" +
                               std::to_string(m["denominator"].get<int>()) + " ";
        }
        std::istringstream lines(csv.out);
        std::vector<std::string> markers;
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> f;
            std::istringstream cells(line);
            // midicsv writes track, tick, record type and then values, padded with spaces that are
            // trimmed here.
            for (std::string cell; std::getline(cells, cell, ',');) f.push_back(trimmed(cell));
            // Lines with fewer than three cells carry no record type and are skipped.
            if (f.size() < 3) continue;
            if (f[2] == "Tempo") got_tempi[std::stoll(f[1])] = std::stoll(f[3]);
            if (f[2] == "Time_signature") {
                // midicsv gives the denominator as a power of two, so 2 becomes 1 << 2 = 4.
                got_meters += f[1] + ":" + f[3] + "/" + std::to_string(1 << std::stoi(f[4])) + " ";
            }
            if (f[2] == "Marker_t") markers.push_back(f[3]);
            if (f[2] == "Header") {
                // The Header record's sixth cell is the division, which must match the source's
                // ticks per beat.
                EXPECT_EQ(f[5], std::to_string(analysis["ticks_per_beat"].get<int>()));
            }
        }
        EXPECT_EQ(got_tempi, expected_tempi);
        EXPECT_EQ(got_meters, expected_meters);
        // midicsv keeps the quotes around marker text, so the expected texts carry them too.
        EXPECT_NE(std::find(markers.begin(), markers.end(), "\"Downbeat\""), markers.end());
        // Every hit of the file is a marker of the tempo map (the Pickup is a text hit).
        for (const auto& m : analysis["marker_events"]) {
            const std::string quoted = "\"" + m["text"].get<std::string>() + "\"";
            EXPECT_NE(std::find(markers.begin(), markers.end(), quoted), markers.end()) << quoted;
        }
    }

    // sox and ffprobe read every stem with its rate, depth and length;
    // ffprobe reads the TimeReference. Another pack in 96 kHz float beside it.
    const fs::path float_out = dir / "pack96";
    // --formats csv limits the written documents, yet the stems are still written.
    const auto float_run = cli({"session-pack", project.string(), "--out", float_out.string(),
                                "--stem-rate", "96000", "--stem-bits", "32f", "--formats", "csv"});
    ASSERT_EQ(float_run.status, 0) << float_run.err;
    // The encoding strings are what `sox --i -e` prints for each depth.
    const struct {
        fs::path folder;
        int rate;
        int bits;
        const char* encoding;
    } packs[] = {{out, 44100, 16, "Signed Integer PCM"},
                 {float_out, 96000, 32, "Floating Point PCM"}};
    for (const auto& pack : packs) {
        SCOPED_TRACE(pack.rate);
        std::vector<fs::path> stems;
        for (const auto& entry : fs::directory_iterator(pack.folder / "stems")) {
            stems.push_back(entry.path());
        }
        // directory_iterator order is unspecified; sorting fixes the order the names are checked
        // in.
        std::sort(stems.begin(), stems.end());
        // Three stems: one for 1M3, and for 2M1 one from its count-off and one restarting at its
        // bar-5 Pickup.
        ASSERT_EQ(stems.size(), 3u);
        EXPECT_EQ(stems[0].filename(), "1M3_click_01000600.wav");
        EXPECT_EQ(stems[1].filename().string().rfind("2M1_click_0100", 0), 0u) << stems[1];
        EXPECT_EQ(stems[2].filename().string().rfind("2M1_click_pickup_b5_", 0), 0u) << stems[2];
        // Both packs start the first stem at 3606 s, so the TimeReference scales with the rate,
        // e.g. 3606 * 44100 = 159024600 at 44.1 kHz.
        EXPECT_EQ(time_reference(chunks_of(test::slurp(stems[0]))), 3606LL * pack.rate);
        for (const fs::path& stem : stems) {
            SCOPED_TRACE(stem.filename().string());
            const Chunks wav = chunks_of(test::slurp(stem));
            // Mono, so the data bytes over bytes per sample give the count: 16 bits is 2 bytes, 32
            // bits 4.
            const size_t samples = wav.body.at("data").size() / (pack.bits / 8);
            // Each `sox --i` query prints one value followed by a newline.
            auto sox = [&](const char* what) {
                return test::run_command({"sox", "--i", what, stem.string()}).out;
            };
            EXPECT_EQ(sox("-r"), std::to_string(pack.rate) + "\n");
            EXPECT_EQ(sox("-b"), std::to_string(pack.bits) + "\n");
            EXPECT_EQ(sox("-s"), std::to_string(samples) + "\n");
            EXPECT_EQ(sox("-e"), std::string(pack.encoding) + "\n");
            const auto probe = test::run_command(
                {"ffprobe", "-v", "error", "-show_entries",
                 "stream=sample_rate,channels,duration_ts:format_tags=time_reference", "-of",
                 "json", stem.string()});
            ASSERT_EQ(probe.status, 0) << probe.err;
            const auto p = nlohmann::json::parse(probe.out);
            // ffprobe's JSON gives sample_rate and the time_reference tag as strings but channels
            // and duration_ts as numbers.
            EXPECT_EQ(p["streams"][0]["sample_rate"], std::to_string(pack.rate));
            EXPECT_EQ(p["streams"][0]["channels"], 1);
            EXPECT_EQ(p["streams"][0]["duration_ts"], samples);
            EXPECT_EQ(p["format"]["tags"]["time_reference"], std::to_string(time_reference(wav)));
        }
    }

    // The PDF renders.
    const auto pdf = test::run_command({"pdftoppm", "-png", "-r", "40", "-f", "1", "-l", "1",
                                        (out / "cuesheet.pdf").string(), (dir / "page").string()});
    ASSERT_EQ(pdf.status, 0) << pdf.err;
    bool page = false;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        page = page || entry.path().filename().string().rfind("page", 0) == 0;
    }
    EXPECT_TRUE(page);
}

TEST(SessionPack, StemIsTheExportsClickTrackOverTheCue) {
    test::TempDir dir;
    // The second cue groups 7/8 as 2+2+3 with subdivisions on and a Pickup at tick 240 * 7 * 2,
    // the start of bar 3, in a four-bar file.
    const fs::path project = worked_example(dir, R"(, {"file_name": "b.mid",
        "start_time_smpte": "01:00:40:00", "count_in_bars": 1, "enable_subdivisions": true,
        "click_patterns": {"7/8": "2,2,3"}})");
    test::write_midi(project / "b.mid", 480,
                     {test::track_at({test::tempo_at(0, 461538), test::ts_at(0, 7, 8),
                                      test::marker_at(240 * 7 * 2, "Pickup")},
                                     240 * 7 * 4)});
    const ojson stored = load_cues(project);
    const SessionPack pack = build_session_pack(project, stored, std::nullopt);
    ASSERT_EQ(pack.cues.size(), 2u);
    // The display origin 01:00:00:00 against video 00:00:00:00 gives a 3600 s offset.
    ASSERT_EQ(pack.timecode_offset_s, 3600.0) << stored.dump();
    // A beatmap built straight from the stored cues gives the export's clicks, independent of the
    // pack code.
    const Beatmap beatmap = MidiSequenceProcessor(project, stored["cues"], 24.0, nullptr,
                                                  stored["animation_params"], std::nullopt)
                                .generar_beatmap_secuencia({});
    // Each rate is paired with a stem format; samples are compared after quantizing to that
    // format, so float differences smaller than one step are ignored.
    const struct {
        int rate;
        StemFormat format;
    } cases[] = {
        {44100, StemFormat::float32}, {48000, StemFormat::pcm24}, {96000, StemFormat::pcm16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        // The export's click stream at the stem's rate, read from the video's start.
        const double total_s = 60.0;
        StereoTrack whole;
        // Interleaved stereo: two floats a frame, zeroed before the clicks are added.
        whole.samples.assign(static_cast<size_t>(total_s * c.rate) * 2, 0.0f);
        ClickStream(beatmap, pack.audio_params, c.rate)
            .add_block(0, static_cast<int>(whole.frame_count()), whole.samples.data());
        for (const PackCue& cue : pack.cues) {
            const std::vector<ClickStem> stems = click_stems(pack, cue, c.rate, 0.0);
            ASSERT_FALSE(stems.empty());
            for (const ClickStem& stem : stems) {
                SCOPED_TRACE(stem.name);
                // Stem positions are counted in samples from the video's start, the same origin as
                // the whole track.
                ASSERT_GT(stem.first_sample, 0);
                ASSERT_LE(stem.first_sample + static_cast<int64_t>(stem.samples.size()),
                          whole.frame_count());
                // A pickup stem carries its own count-in, which the export's click track does not
                // have, so it is not compared.
                if (stem.name.find("pickup") != std::string::npos) continue;
                size_t differing = 0;
                for (size_t i = 0; i < stem.samples.size(); ++i) {
                    // Left channel of the matching frame, at index 2 * frame.
                    const float expected =
                        whole.samples[2 * (static_cast<size_t>(stem.first_sample) + i)];
                    differing += quantized_sample(stem.samples[i], c.format) !=
                                 quantized_sample(expected, c.format);
                }
                EXPECT_EQ(differing, 0u);
                EXPECT_NE(stem.samples[20], 0.0f) << "the first click starts on sample 0";
            }
        }
    }
    // The pickup stem restarts at bar 3 with a bar of 7/8 count-in at its tempo.
    const std::vector<ClickStem> b_stems = click_stems(pack, pack.cues[1], 48000, 0.0);
    ASSERT_EQ(b_stems.size(), 2u);
    const Work& b = *pack.cues[1].work;
    const double bar3_s = b.bars[2].beats[0].time_s;
    const double eighth_s = b.bars[2].beats[1].time_s - bar3_s;
    EXPECT_EQ(b_stems[1].first_sample,
              static_cast<int64_t>(std::trunc((bar3_s - 7 * eighth_s) * 48000)));
    // The last 12 characters are the 8-digit timecode and ".wav", so only the fixed part of the
    // name is compared.
    EXPECT_EQ(b_stems[1].name.substr(0, b_stems[1].name.size() - 12), "b_click_pickup_b3_");
}

TEST(SessionPack, BadInputIsRefusedOrListedAndNothingIsHalfWritten) {
    test::TempDir dir;
    // The second cue points at a file that cannot be parsed and gives no count_in_bars.
    const fs::path project = worked_example(dir, R"(, {"file_name": "broken.mid",
        "start_time_smpte": "01:00:30:00"})");
    test::write_text(project / "broken.mid", "not a MIDI file");
    const fs::path out = dir / "pack";
    fs::create_directories(out);
    test::write_text(out / "notes.txt", "mine");

    // A non-empty output folder is refused without --force, and the user's file stays.
    const auto refused = cli({"session-pack", project.string(), "--out", out.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("not empty"), std::string::npos) << refused.err;
    EXPECT_EQ(test::slurp(out / "notes.txt"), "mine");

    // With --force the folder is replaced as a whole, so notes.txt goes; csv alone means no PDF.
    const auto forced = cli(
        {"session-pack", project.string(), "--out", out.string(), "--force", "--formats", "csv"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_FALSE(fs::exists(out / "notes.txt"));
    EXPECT_FALSE(fs::exists(out / "cuesheet.pdf"));
    EXPECT_EQ(nlohmann::json::parse(forced.out)["not_analysed"],
              nlohmann::json::parse(R"(["broken"])"));
    const auto rows = csv_lines(test::slurp(out / "cuesheet.csv").substr(3));
    ASSERT_EQ(rows.size(), 3u);
    // The unreadable cue still gets a row, with "not analysed" in the count-off column before its
    // start timecode.
    EXPECT_EQ(rows[2].substr(0, rows[2].find(",01:00:30")),
              "broken,broken,broken.mid,not analysed");
    EXPECT_TRUE(fs::exists(out / "stems" / "1M3_click_01000600.wav"));
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().rfind(".tactline-", 0), std::string::npos)
            << entry.path();
    }

    // The project itself, or a folder holding it, is never replaced.
    for (const fs::path& holder : {project, dir.path()}) {
        // Even --force cannot make the project folder, or the folder holding it, the output.
        const auto r = cli({"session-pack", project.string(), "--out", holder.string(), "--force"});
        EXPECT_EQ(r.status, 1) << holder;
        EXPECT_NE(r.err.find("holds the project"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::exists(project / "1M3_Chase.mid"));
    }

    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--formats", "csv,docx"}, 2}, {{"--stem-rate", "22050"}, 2}, {{"--stem-bits", "8"}, 2},
        {{"--preroll", "-1"}, 2},       {{"--cue", "9M9"}, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"session-pack", project.string(), "--out",
                                      (dir / "other").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = cli(args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir / "other")) << c.args[0];
    }
}

TEST(SessionPack, CueNamesBecomeSafeFileNames) {
    const struct {
        const char* name;
        const char* part;
    } cases[] = {{"1M3", "1M3"},        {"../../etc/passwd", "_.._etc_passwd"},
                 {".hidden", "hidden"}, {"a/b\\c:d", "a_b_c_d"},
                 {"", "cue"},           {"Liebes\xc3\xa4rger", "Liebes\xc3\xa4rger"}};
    // Path separators and colons turn into underscores and leading dots are dropped, so no part
    // climbs out of its folder or hides; empty gives "cue" and non-ASCII bytes pass through.
    for (const auto& c : cases) EXPECT_EQ(file_name_part(c.name), c.part) << c.name;
}

}  // namespace
}  // namespace tactline
