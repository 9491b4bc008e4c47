// Feeds arbitrary bytes to the MIDI reader and the analysis, and checks that
// whatever the reader accepts survives our writer and the marker rewrite.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/interprete_midi.h"
#include "model/log.h"
#include "model/smf.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void exercise_analysis(const tactline::MidiInspector& m) {
    const auto& bars = m.bar_start_ticks;
    check(bars.size() <= tactline::MidiInspector::MAX_BARS);
    check(!m.time_signature_events.empty() && m.time_signature_events.front().tick == 0);
    for (size_t i = 1; i < m.time_signature_events.size(); ++i)
        check(m.time_signature_events[i - 1].tick < m.time_signature_events[i].tick);
    for (size_t i = 0; i < bars.size(); ++i) {
        if (i > 0) check(bars[i - 1] < bars[i]);
        // Enough bars to see each kind of meter without making long runs slow.
        if (i < 64 || i + 64 > bars.size()) {
            const auto [bar, beat] = m._tick_to_bar_beat(bars[i]);
            check(bar == static_cast<int>(i) + 1 && beat == 1);
            check(m._bar_beat_to_tick(static_cast<int>(i) + 1, 1) == bars[i]);
        }
    }
    (void)m._tick_to_bar_beat(-1);
    (void)m._tick_to_bar_beat(m.final_music_tick);
    (void)m._bar_beat_to_tick(1, -2147483647 - 1);
    (void)m.get_last_bar_duration_s();
    (void)tactline::MidiInspector::_seconds_to_smpte(m.duration_seconds, 29.97);
    // Serialising a million-bar table would dominate the run time.
    if (bars.size() < 10000) (void)m.to_json().dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        tactline::set_log_sink(nullptr);
        return true;
    }();
    (void)quiet;

    tactline::MidiInspector inspector("fuzz.mid");
    const bool analysed = inspector.analyze_bytes(data, size);
    if (analysed) exercise_analysis(inspector);

    std::string error;
    const auto file = tactline::parse_midi(data, size, &error);
    check(file.has_value() == analysed);
    if (!file) {
        check(!error.empty());
        return 0;
    }
    check(tactline::final_tick(*file) == inspector.final_music_tick);
    size_t events = 0;
    for (const auto& t : file->tracks) events += t.events.size();
    const auto merged = tactline::merge_tracks(*file);
    check(merged.size() == events);
    for (size_t i = 1; i < merged.size(); ++i) check(merged[i - 1].tick <= merged[i].tick);

    // The markers written back where they stand: the file reads the same,
    // with its markers now in the first track.
    std::vector<tactline::MarkerToWrite> markers;
    for (const auto& m : inspector.marker_events)
        markers.push_back({m.tick, tactline::utf8_to_latin1(m.text)});
    const auto rewritten = tactline::rewrite_markers(data, size, markers, &error);
    if (rewritten) {
        tactline::MidiInspector reread("fuzz.mid");
        check(reread.analyze_bytes(rewritten->data(), rewritten->size()));
        check(reread.final_music_tick == inspector.final_music_tick);
        check(reread.marker_events.size() == inspector.marker_events.size());
        for (size_t i = 0; i < markers.size(); ++i) {
            check(reread.marker_events[i].tick == inspector.marker_events[i].tick);
            check(reread.marker_events[i].text == inspector.marker_events[i].text);
        }
    } else {
        check(!error.empty());
    }

    const std::vector<uint8_t> bytes = tactline::encode_midi(*file);
    const auto again = tactline::parse_midi(bytes.data(), bytes.size(), &error);
    check(again.has_value());
    check(tactline::encode_midi(*again) == bytes);
    return 0;
}
