/*
 * Maps each click tone to its pitch and cache key, and a beat strength to a tone; these are plain
 * lookups with no state. The switches name every enumerator, so the trailing returns are reached
 * only for a value outside the enum.
 */
#include "playback/click_output.h"

namespace tactline {

double tone_frequency(ClickTone tone) {
    switch (tone) {
        case ClickTone::strong:
            return 660;
        case ClickTone::weak:
            return 440;
        case ClickTone::medium:
            return 554;
        case ClickTone::count_in:
            return 660;
        case ClickTone::pre_roll_downbeat:
            return 784;
        case ClickTone::final_count_in:
            return 880;
        case ClickTone::subdivision:
            return 220;
    }
    return 0;
}

const char* tone_name(ClickTone tone) {
    switch (tone) {
        case ClickTone::strong:
            return "strong";
        case ClickTone::weak:
            return "weak";
        case ClickTone::medium:
            return "medium";
        case ClickTone::count_in:
            return "count_in";
        case ClickTone::pre_roll_downbeat:
            return "pre_roll_downbeat";
        case ClickTone::final_count_in:
            return "final_count_in";
        case ClickTone::subdivision:
            return "subdivision";
    }
    return "";
}

// Strength 0 and negative strengths also fall to weak; for example, 5 gives strong, the same as 3.
ClickTone tone_for_strength(int strength) {
    if (strength <= 1) return ClickTone::weak;
    if (strength == 2) return ClickTone::medium;
    return ClickTone::strong;
}

}  // namespace tactline
