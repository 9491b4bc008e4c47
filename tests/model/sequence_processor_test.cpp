// Placing the cue list on the video timeline.
#include "model/sequence_processor.h"

#include <gtest/gtest.h>

#include "model/cue_manager.h"
#include "model/settings.h"
#include "support/test_support.h"

namespace tactline {
namespace {

using test::LogCapture;
using test::marker_at;
using test::TempDir;

// One 4/4 bar at 480 ticks per quarter. Its 2 s means four 0.5 s beats, that is 120 bpm.
constexpr int64_t BAR44 = 1920;  // 2 s at the default tempo

// A project directory with 4/4 files of the given numbers of bars.
class Project {
public:
    // Writes a one-track MIDI file that runs for the given number of whole 4/4 bars, carrying any
    // timed events (such as markers) passed in.
    void add_file(const std::string& name, int bars, std::vector<test::TimedEvent> events = {}) {
        test::write_midi(dir_ / name, 480, {test::track_at(std::move(events), bars * BAR44)});
    }
    // Runs the processor over the cue list at 24 fps with the given animation parameters and video
    // length. A null cache means every file is analysed from disk.
    Beatmap build(ojson cues, ojson params = ojson::object(), double video_duration = 0.0,
                  const InspectorCache* cache = nullptr) const {
        MidiSequenceProcessor p(dir_.path(), std::move(cues), 24.0, cache, std::move(params),
                                video_duration);
        return p.generar_beatmap_secuencia("video.mp4");
    }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
};

// A minimal cue holding only a file name and an SMPTE start, so every other cue key takes its
// default.
ojson cue(const std::string& file, const std::string& start) {
    return {{"file_name", file}, {"start_time_smpte", start}};
}

// Animation parameters that tie a video time to the timecode shown at that point; a cue's label is
// placed relative to this pair.
ojson origin(const char* video, const char* display) {
    return {{"smpte_origin_video_time", video}, {"smpte_origin_display_time", display}};
}

struct PlacementCase {
    const char* video_origin;
    const char* display_origin;
    const char* start;
    double video_duration;
    bool placed;
    double start_time_s;
};

TEST(MidiSequenceProcessor, PlacesCuesThroughTheTimecodeOffset) {
    // Each row gives the two origins, the cue's start label, the video length (0 places no end
    // bound) and where the cue must land. A display origin of 01:00:00:00 with a start of
    // 01:00:10:00 lands at 10 s. A video origin of 10 s shifts a 5 s label to 15 s. A start before
    // the display origin is dropped, as is one at or past the video's end. An unreadable start is
    // read as 0.
    const PlacementCase cases[] = {
        {"00:00:00:00", "01:00:00:00", "01:00:10:00", 0.0, true, 10.0},
        {"00:00:00:00", "01:00:00:00", "00:59:59:00", 0.0, false, 0.0},
        {"00:00:10:00", "00:00:00:00", "00:00:05:00", 0.0, true, 15.0},
        {"00:00:00:00", "00:00:00:00", "00:01:00:00", 60.0, false, 0.0},
        {"00:00:00:00", "00:00:00:00", "00:01:00:00", 0.0, true, 60.0},
        {"00:00:00:00", "00:00:00:00", "00:00:59:23", 60.0, true, 59.0 + 23.0 / 24},
        {"00:00:00:00", "00:00:00:00", "garbage", 0.0, true, 0.0},
        // Within a millisecond before the origin: placed at 0.
        {"00:00:00:00", "00:00:00:00.01", "00:00:00:00", 0.0, true, 0.0},
        {"00:00:00:00", "00:00:00:01", "00:00:00:00", 0.0, false, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " shown " + c.display_origin);
        Project project;
        project.add_file("a.mid", 2);
        const Beatmap bm =
            project.build(ojson::array({cue("a.mid", c.start)}),
                          origin(c.video_origin, c.display_origin), c.video_duration);
        // A dropped cue leaves no work at all, so the count is asserted before indexing. The first
        // beat of the first bar must sit exactly at the work's start.
        ASSERT_EQ(bm.works.size(), c.placed ? 1u : 0u);
        if (c.placed) {
            EXPECT_DOUBLE_EQ(bm.works[0].start_time_s, c.start_time_s);
            EXPECT_DOUBLE_EQ(bm.works[0].bars[0].beats[0].time_s, c.start_time_s);
        }
    }
}

// A 23.976 project as files were written before label counting (no
// `timecode_counting`) keeps every time it had; the same file counting labels
// places the workstation's labels 0.1 % later.
TEST(MidiSequenceProcessor, StoredProjectsKeepTheirCountingAndLabelsCountAtTheTrueRate) {
    struct Case {
        const char* name;
        ojson counting;  // null: the key is absent
        double first_s;
        double second_s;
    };
    // Two cues sit 10 s and 600 s after the 01:00:00:00 display origin. Counting labels at 23.976
    // stretches each distance by 1.001, so 10 s becomes 10.01 and 600 s becomes 600.6. Real time
    // and an absent key keep the plain values.
    const Case cases[] = {
        {"without the key", nullptr, 10.0, 600.0},
        {"real time", "real_time", 10.0, 600.0},
        {"labels", "label", 10.01, 600.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        project.add_file("a.mid", 2);
        project.add_file("b.mid", 2);
        // The project file is built by hand from the default maps, so it goes through save_cues
        // and load_cues just as a stored file would.
        ojson file = ojson::object();
        file["frame_rate"] = 23.976;
        if (!c.counting.is_null()) file["timecode_counting"] = c.counting;
        file["cues"] = ojson::array({cue("a.mid", "01:00:10:00"), cue("b.mid", "01:10:00:00")});
        ojson settings = default_settings();
        file["overlay_states"] = settings["overlay_states"];
        file["animation_params"] = settings["animation_params"];
        file["animation_params"]["smpte_origin_display_time"] = "01:00:00:00";
        file["audio_params"] = settings["audio_params"];
        ASSERT_TRUE(save_cues(project.dir().path(), file));

        const ojson stored = load_cues(project.dir().path());
        const Beatmap bm =
            generate_settings_beatmap(project.dir().path(), stored["cues"],
                                      merged_project_settings(default_settings(), stored), nullptr,
                                      std::nullopt, "video.mp4");
        ASSERT_EQ(bm.works.size(), 2u);
        EXPECT_NEAR(bm.works[0].start_time_s, c.first_s, 1e-9);
        EXPECT_NEAR(bm.works[1].start_time_s, c.second_s, 1e-9);
        // b's second bar still begins one 2 s bar after its start, so label counting shifts only
        // where a work is placed, not its internal timing.
        EXPECT_NEAR(bm.works[1].bars[1].beats[0].time_s, c.second_s + 2.0, 1e-9);
        EXPECT_EQ(bm.timecode_counting == TimecodeCounting::label, c.counting == "label");
        // The record carries the counting only when it is not real time.
        EXPECT_EQ(to_json(bm).contains("timecode_counting"), c.counting == "label");
        // Loading a file that lacks the key must not write the key back to disk.
        if (c.counting.is_null()) {
            EXPECT_FALSE(load_cues(project.dir().path()).contains("timecode_counting"));
        }
    }
}

TEST(MidiSequenceProcessor, ShortensOverlappingWorksAndSortsByStart) {
    // a runs 30 s from 0, while b and c both start at 20 s. Works are sorted by start, with tied
    // starts kept in list order. Each work is cut at the start of the next, so a loses 10 s and
    // ends at 20 s. b, sharing c's start, shrinks to 0 s, and c keeps its full 4 s.
    Project project;
    project.add_file("a.mid", 15);  // 30 s
    project.add_file("b.mid", 2);
    project.add_file("c.mid", 2);
    LogCapture log;
    const Beatmap bm = project.build(ojson::array(
        {cue("b.mid", "00:00:20:00"), cue("c.mid", "00:00:20:00"), cue("a.mid", "00:00:00:00")}));
    ASSERT_EQ(bm.works.size(), 3u);
    EXPECT_EQ(bm.works[0].work_title, "a");
    EXPECT_EQ(bm.works[1].work_title, "b");
    EXPECT_EQ(bm.works[2].work_title, "c");
    EXPECT_DOUBLE_EQ(bm.works[0].duration_seconds, 20.0);
    EXPECT_DOUBLE_EQ(bm.works[1].duration_seconds, 0.0);  // same start as c, earlier in the list
    EXPECT_DOUBLE_EQ(bm.works[2].duration_seconds, 4.0);
    EXPECT_TRUE(
        log.contains("Overlap detected. Cutting short 'a' by 10.00s to give priority to 'b'."));
    // After the cuts no work is flagged as overlapped. a still holds all 15 bars, though its
    // duration now ends at 20 s.
    for (const auto& w : bm.works) EXPECT_FALSE(w.is_overlapped);
    // The earlier work keeps its beats; only its end moves.
    EXPECT_EQ(bm.works[0].bars.size(), 15u);
}

TEST(MidiSequenceProcessor, SkipsInvalidEntriesAndKeepsTheRest) {
    Project project;
    project.add_file("ok.mid", 1);
    std::filesystem::create_directory(project.dir() / "sub");
    test::write_midi(project.dir() / "sub" / "x.mid", 480, {test::track_at({}, BAR44)});
    test::write_text(project.dir() / "broken.mid", "not midi at all");
    LogCapture log;
    // Every malformed entry is logged and skipped. That covers a missing, empty or non-string file
    // name, a null start and an entry that is not an object. It also covers a missing file, a file
    // in a subfolder or above the project, and a file that is not MIDI. Only the last entry is
    // kept, with its wrong-typed options falling back to defaults.
    const Beatmap bm = project.build(ojson::array({
        ojson{{"start_time_smpte", "00:00:01:00"}},
        ojson{{"file_name", ""}, {"start_time_smpte", "00:00:01:00"}},
        ojson{{"file_name", "ok.mid"}, {"start_time_smpte", nullptr}},
        ojson("just a string"),
        cue("missing.mid", "00:00:01:00"),
        cue("sub/x.mid", "00:00:01:00"),
        cue("../ok.mid", "00:00:01:00"),
        cue("broken.mid", "00:00:01:00"),
        ojson{{"file_name", 7}, {"start_time_smpte", "00:00:01:00"}},
        ojson{{"file_name", "ok.mid"},
              {"start_time_smpte", "00:00:02:00"},
              {"count_in_bars", "three"},
              {"extra_end_bars", 1.0},
              {"enable_subdivisions", true},
              {"click_patterns", "nonsense"}},
    }));
    ASSERT_EQ(bm.works.size(), 1u);
    const Work& w = bm.works[0];
    EXPECT_DOUBLE_EQ(w.start_time_s, 2.0);
    EXPECT_EQ(w.count_in_bars, 2);
    EXPECT_TRUE(w.enable_subdivisions);
    // The file's one bar plus one extra end bar, so an extra_end_bars of 1.0 is taken as the count
    // 1.
    EXPECT_EQ(w.bars.size(), 2u);
    EXPECT_TRUE(w.click_patterns.is_object());
    EXPECT_TRUE(log.contains("Entrada inválida en cues.json, saltando"));
    EXPECT_TRUE(log.contains("No se encontró el fichero MIDI 'missing.mid'."));
    EXPECT_TRUE(log.contains("No se encontró el fichero MIDI '../ok.mid'."));
    EXPECT_TRUE(log.contains("No se encontró el fichero MIDI 'sub/x.mid'."));
    EXPECT_TRUE(log.contains("No se pudo analizar el MIDI."));
}

// a.mid is analysed ahead of time and cached under its file name, while b.mid is absent from the
// cache. The processor reuses the cached analysis for a, analyses b from disk, and logs each path.
TEST(MidiSequenceProcessor, UsesTheAnalysisCacheAndFallsBackToAFreshAnalysis) {
    Project project;
    project.add_file("a.mid", 2);
    project.add_file("b.mid", 3);
    auto cached = std::make_shared<MidiInspector>(project.dir() / "a.mid");
    ASSERT_TRUE(cached->analyze());
    const InspectorCache cache{{"a.mid", cached}};
    LogCapture log;
    const Beatmap bm = project.build(
        ojson::array({cue("a.mid", "00:00:00:00"), cue("b.mid", "00:00:10:00")}), {}, 0.0, &cache);
    ASSERT_EQ(bm.works.size(), 2u);
    // b's three 2 s bars give 6 s, showing the fresh analysis yields a complete work.
    EXPECT_DOUBLE_EQ(bm.works[1].duration_seconds, 6.0);
    EXPECT_TRUE(log.contains("Usando inspector desde la caché."));
    EXPECT_TRUE(log.contains("Analizando MIDI desde cero (no en caché)."));
}

TEST(MidiSequenceProcessor, StartMarkerIsTheWorksTimeZero) {
    Project project;
    // Start marker 12.5 s into the file: bar 7 plus 0.5 s (beat 2).
    project.add_file("m.mid", 12,
                     {marker_at(6 * BAR44 + 480, "Start"), marker_at(7 * BAR44, "StandardPunch")});
    const Beatmap bm = project.build(ojson::array({cue("m.mid", "00:01:40:00")}));
    ASSERT_EQ(bm.works.size(), 1u);
    const Work& w = bm.works[0];
    EXPECT_DOUBLE_EQ(w.start_time_s, 100.0);
    EXPECT_DOUBLE_EQ(w.bars[0].beats[0].time_s, 100.0);
    EXPECT_DOUBLE_EQ(w.bars[0].markers[0].time_s, 100.0);
    EXPECT_DOUBLE_EQ(w.bars[1].markers[0].time_s, 101.5);
}

// The stored record lists a work's keys in this fixed order, and a round trip through
// beatmap_from_json and to_json must reproduce the same JSON.
TEST(MidiSequenceProcessor, RecordCarriesThePlacementKeys) {
    Project project;
    project.add_file("a.mid", 1);
    ojson entry = cue("a.mid", "00:00:00:00");
    entry["count_in_bars"] = 4;
    entry["click_patterns"] = {{"7/8", "2, 2, 3"}};
    const ojson j = to_json(project.build(ojson::array({entry})));
    std::vector<std::string> keys;
    for (auto it = j["works"][0].begin(); it != j["works"][0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"work_title", "time_signature", "duration_seconds", "bars",
                                        "start_time_s", "count_in_bars", "enable_subdivisions",
                                        "click_patterns", "is_overlapped"}));
    EXPECT_EQ(j["works"][0]["count_in_bars"], 4);
    EXPECT_EQ(j["works"][0]["click_patterns"]["7/8"], "2, 2, 3");
    // frame_rate is written as a real number, so 24 dumps as 24.0.
    EXPECT_EQ(j["frame_rate"].dump(), "24.0");
    const auto back = beatmap_from_json(j);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(to_json(*back), j);
}

}  // namespace
}  // namespace tactline
