#pragma once
// Where following MIDI Time Code stands, as the controller window shows it.
#include <cstdint>
#include <string>

#include "playback/mtc_timecode.h"

namespace tactline {

enum class MtcSyncState : uint8_t {
    waiting,  // no time code yet (or the transport was started without it)
    locked,   // time code arrives and the clock follows it
    stopped,  // the sender said Stop
    lost,     // time code ceased for MTC_LOSS_TIMEOUT_S without a Stop
};

struct MtcStatus {
    MtcSyncState state = MtcSyncState::waiting;
    MtcRate rate = MtcRate::fps25;  // the sender's rate while locked
    friend bool operator==(const MtcStatus&, const MtcStatus&) = default;
};

// "waiting", "locked (25 fps)", "stopped" or "lost".
inline std::string mtc_status_text(const MtcStatus& status) {
    switch (status.state) {
        case MtcSyncState::waiting:
            return "waiting";
        case MtcSyncState::locked:
            return "locked (" + mtc_rate_label(status.rate) + ")";
        case MtcSyncState::stopped:
            return "stopped";
        case MtcSyncState::lost:
            return "lost";
    }
    return "waiting";
}

}  // namespace tactline
