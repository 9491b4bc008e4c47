#pragma once
// The pitch of every click tone, written out as numbers: a test that reads
// them from the code under test could not notice a changed pitch.
#include "playback/click_output.h"

namespace tactline::test {

inline int pinned_click_hz(ClickTone tone) {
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
    return -1;
}

}  // namespace tactline::test
