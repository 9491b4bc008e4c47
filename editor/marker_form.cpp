/*
 * Converts between the editor's marker form and the marker's text. marker_text_from_form writes
 * the text from the form's type and options. read_marker_text recognises the type from the text's
 * prefix and fills only the fields that text carries, leaving the others unchanged.
 */
#include "editor/marker_form.h"

#include <regex>

#include "model/click_modes.h"
#include "model/text_utils.h"

namespace tactline {
namespace {

// rfind starting at position 0 can only match at the very start of the text.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The first "<#rrggbb>" tag, either case.
void read_colour(const std::string& text, MarkerForm& form) {
    static const std::regex tag("<#([0-9a-fA-F]{6})>");
    std::smatch match;
    // Without a tag, the form keeps its previous colour.
    if (!std::regex_search(text, match, tag)) return;
    if (const auto colour = parse_hex_color("#" + match[1].str())) form.colour = *colour;
}

std::string flutter_tags(const MarkerForm& form) {
    // A count of 3, on beats and Small gives "<3><beat><small>"; Normal size adds no tag.
    std::string tags = "<" + std::to_string(form.flutter_count) + ">";
    if (form.flutter_on_beats) tags += "<beat>";
    if (form.flutter_size == "Small") tags += "<small>";
    if (form.flutter_size == "Large") tags += "<large>";
    return tags;
}

void read_flutter(const std::string& text, MarkerForm& form) {
    const auto parsed = parse_marker_text(text);
    // Text that does not parse as a flutter leaves the flutter fields unchanged.
    if (!parsed || parsed->marker_type != MarkerType::FLUTTER) return;
    form.flutter_count = parsed->flutter_count;
    form.flutter_on_beats = parsed->flutter_on_beats;
    // Only a scale of exactly 1.0 reads as Normal.
    form.flutter_size = parsed->flutter_scale < 1.0   ? "Small"
                        : parsed->flutter_scale > 1.0 ? "Large"
                                                      : "Normal";
}

}  // namespace

std::string marker_text_from_form(const MarkerForm& form) {
    const std::string colour = to_hex(form.colour);
    // Absolute numbering is written as the "<absolute>" tag.
    if (form.type == "Start") return form.relative_numbering ? "Start" : "Start<absolute>";
    if (form.type == "End") return form.punch ? "End<punch>" : "End";
    if (form.type == "Standard Streamer")
        return form.punch ? "StandardStreamer<punch>" : "StandardStreamer";
    if (form.type == "Standard Punch") return "StandardPunch";
    if (form.type == "Custom Color Streamer") {
        const std::string text = "CustomStreamer<" + colour + ">";
        if (!form.punch) return text;
        // punch_same_colour is ignored unless punch is set.
        return text + (form.punch_same_colour ? "<punch:color>" : "<punch>");
    }
    if (form.type == "Custom Punch") return "CustomPunch<" + colour + ">";
    if (form.type == "Standard Flutter") return "StandardFlutter" + flutter_tags(form);
    if (form.type == "Custom Flutter") return "CustomFlutter<" + colour + ">" + flutter_tags(form);
    if (form.type == "Click Mode") return click_mode_marker_text(form.click_mode);
    // An unknown type gives an empty string.
    return {};
}

bool read_marker_text(const std::string& text, MarkerForm& form) {
    // Only Start and End are matched case-insensitively, together with "<absolute>"; End's
    // "<punch>" and every other prefix are matched case-sensitively on the original text.
    const std::string lower = ascii_lower(text);
    if (starts_with(lower, "start")) {
        form.type = "Start";
        form.relative_numbering = !contains(lower, "<absolute>");
    } else if (starts_with(lower, "end")) {
        form.type = "End";
        form.punch = contains(text, "<punch>");
    } else if (starts_with(text, "StandardPunch")) {
        form.type = "Standard Punch";
    } else if (starts_with(text, "StandardStreamer")) {
        form.type = "Standard Streamer";
        form.punch = contains(text, "<punch>");
    } else if (starts_with(text, "CustomPunch")) {
        form.type = "Custom Punch";
        read_colour(text, form);
    } else if (starts_with(text, "CustomStreamer")) {
        form.type = "Custom Color Streamer";
        // "<punch:color>" does not contain "<punch>", so each tag has to be tested on its own.
        form.punch = contains(text, "<punch>") || contains(text, "<punch:color>");
        form.punch_same_colour = contains(text, "<punch:color>");
        read_colour(text, form);
    } else if (starts_with(text, "StandardFlutter")) {
        form.type = "Standard Flutter";
        read_flutter(text, form);
    } else if (starts_with(text, "CustomFlutter")) {
        form.type = "Custom Flutter";
        read_flutter(text, form);
        // The colour is read after the flutter fields; the two readers set separate fields.
        read_colour(text, form);
    } else if (const std::optional<ClickMode> mode = click_mode_marker(text)) {
        form.type = "Click Mode";
        form.click_mode = *mode;
    } else {
        return false;
    }
    return true;
}

}  // namespace tactline
