// `markers`: lists and edits the marker meta events of a MIDI file with the
// editor's own marker store, for scripts. Every edit is saved atomically and
// answered with the file's new list.
#include <climits>
#include <filesystem>
#include <string>

#include "cli/project_input.h"
#include "cli/registry.h"
#include "editor/marker_manager.h"
#include "editor/visual_summary.h"
#include "model/json_io.h"
#include "model/limits.h"

namespace tactline::cli {
namespace {

// Lists, adds, moves or removes marker meta events in a MIDI file through the editor's
// MidiMarkerManager, applying the same position checks the marker panel uses. cmd_markers first
// checks that the number of arguments fits the action, then loads the file. For add and move it
// validates the position, applies the change and saves. After a successful save it reads the file
// again and prints the list from disk, so the output shows what was stored. Wrong arguments exit
// with status 2; a marker that cannot be placed or saved exits with status 1.
constexpr const char* MARKERS_USAGE =
    "markers FILE.mid list | add BAR BEAT TEXT | move INDEX BAR BEAT | remove INDEX "
    "[--extra-bars N]";

// parse_integer yields a long long, so values beyond int are refused here. For example, 3000000000
// for BAR is "out of range".
int whole_int(const std::string& text, const std::string& what) {
    const long long value = parse_integer(text, what);
    if (value < INT_MIN || value > INT_MAX) throw UsageError(what + " is out of range");
    return static_cast<int>(value);
}

// A negative index is a usage error. An index past the end is an input error naming the count:
// with 3 markers, index 3 gives "no marker at index 3 (the file has 3)". The non-negative check
// makes the unsigned cast exact.
size_t marker_index(const MidiMarkerManager& manager, const std::string& text) {
    const long long index = parse_integer(text, "INDEX");
    if (index < 0) throw UsageError("INDEX must be 0 or more");
    if (static_cast<unsigned long long>(index) >= manager.markers.size()) {
        throw InputError("no marker at index " + std::to_string(index) + " (the file has " +
                         std::to_string(manager.markers.size()) + ")");
    }
    return static_cast<size_t>(index);
}

// The checks the marker panel makes before it places a marker.
void check_position(const MidiMarkerManager& manager, int bar, int beat, long long extra_bars,
                    std::optional<size_t> moving = std::nullopt) {
    // The limit is the file's last bar plus extra_bars, as computed by max_bar.
    if (bar > manager.max_bar(extra_bars)) {
        throw InputError("bar " + std::to_string(bar) + " is after the file's last bar (" +
                         std::to_string(manager.get_bar_count()) + ") and " +
                         std::to_string(extra_bars) + " extra bars (--extra-bars)");
    }
    // moving is passed to marker_at with the position; add passes none.
    if (manager.marker_at(bar, beat, moving)) {
        throw InputError("A marker already exists at Bar " + std::to_string(bar) + ", Beat " +
                         std::to_string(beat) + ".");
    }
}

ojson marker_list(const MidiMarkerManager& manager) {
    ojson list = ojson::array();
    for (size_t i = 0; i < manager.markers.size(); ++i) {
        const Marker& m = manager.markers[i];
        ojson item = ojson::object();
        // index is the marker's position in manager.markers, which is the INDEX that move and
        // remove accept.
        item["index"] = i;
        item["bar"] = m.bar;
        item["beat"] = m.beat;
        // Where the on-screen counter shows it (bar 1 at a relative Start marker).
        item["counter_bar"] = m.bar - counter_bar_offset(*manager.inspector);
        item["counter_beat"] = m.beat;
        item["tick"] = m.tick;
        // Seconds are converted from the marker's tick with the file's own tempo map.
        item["seconds"] = manager.inspector->_tick_to_seconds(m.tick);
        item["text"] = m.text;
        list.push_back(std::move(item));
    }
    return list;
}

int cmd_markers(Args& args) {
    const auto extra_text = args.take_option("--extra-bars");
    // Between 2 and 5 positionals are accepted here; the exact count per action is enforced just
    // below.
    const auto pos = args.positionals(2, 5, MARKERS_USAGE);
    long long extra_bars = 0;
    if (extra_text) {
        extra_bars = parse_integer(*extra_text, "--extra-bars");
        if (extra_bars < EXTRA_END_BARS_MIN || extra_bars > EXTRA_END_BARS_MAX) {
            throw UsageError("--extra-bars must be between 0 and 999");
        }
    }
    const std::string& path = pos[0];
    const std::string& action = pos[1];
    // Each count includes the file and the action. For example, add needs FILE, add, BAR, BEAT and
    // TEXT, which is 5. An unknown action maps to 0, so it always fails with the usage message.
    const size_t expected = action == "list"     ? 2
                            : action == "add"    ? 5
                            : action == "move"   ? 5
                            : action == "remove" ? 3
                                                 : 0;
    if (pos.size() != expected) throw UsageError(std::string("usage: ") + MARKERS_USAGE);

    MidiMarkerManager manager(analysed_midi_file(path));
    // list never saves, so the file is only read.
    if (action == "list") {
        print_document(marker_list(manager));
        return EXIT_OK;
    }
    std::string error;
    // changed starts as true because remove_marker gives no result here. add and move set it to
    // false and fill error when they refuse.
    bool changed = true;
    if (action == "add") {
        const int bar = whole_int(pos[2], "BAR");
        const int beat = whole_int(pos[3], "BEAT");
        check_position(manager, bar, beat, extra_bars);
        changed = manager.add_marker(bar, beat, pos[4], &error);
    } else if (action == "move") {
        const size_t index = marker_index(manager, pos[2]);
        const int bar = whole_int(pos[3], "BAR");
        const int beat = whole_int(pos[4], "BEAT");
        check_position(manager, bar, beat, extra_bars, index);
        // The marker's existing text is passed back, so a move changes only its position.
        changed = manager.move_marker(index, bar, beat, manager.markers[index].text, &error);
    } else {
        manager.remove_marker(marker_index(manager, pos[2]));
    }
    if (!changed || !manager.save(&error)) throw InputError(error);
    // The list is printed from a fresh analysis of the saved file rather than from the in-memory
    // manager.
    print_document(marker_list(MidiMarkerManager(analysed_midi_file(path))));
    return EXIT_OK;
}

const CommandRegistrar markers_command{
    "markers", MARKERS_USAGE, cmd_markers,
    "List, add, move or remove the markers of a MIDI file; every change is saved at once."};

}  // namespace
}  // namespace tactline::cli
