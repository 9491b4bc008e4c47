#pragma once
// Everything the GUI and the player say to each other: commands and settings
// records in, time updates out, each on its own unbounded FIFO.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "model/beatmap.h"
#include "model/json_io.h"
#include "playback/mtc_status.h"
#include "playback/safe_queue.h"
#include "remote/osc_server.h"

namespace tactline {

// One command from the GUI (or the MTC reader). Build it with the named
// constructors: PlayerCommand::seek(12.5), PlayerCommand::stop(), ...
struct PlayerCommand {
    enum class Kind {
        toggle_pause,
        seek_forward,
        seek_backward,
        stop,
        seek,
        update_beatmap,
        remote
    };

    Kind kind = Kind::stop;
    double time_s = 0.0;  // seek: the video time to go to
    // seek: show the first frame at or after `time_s` rather than the frame
    // holding it, so a jump to a bar shows that bar and not the last beat of
    // the one before.
    bool frame_at_or_after = false;
    BeatmapPtr beatmap;  // update_beatmap: handed over whole, the player keeps it
    // remote: a request of the OSC remote, answered to its sender.
    std::shared_ptr<const RemoteCommand> remote;

    static PlayerCommand toggle_pause() { return make(Kind::toggle_pause); }
    // Clock time + SEEK_INTERVAL_S / max(0, clock time - SEEK_INTERVAL_S).
    static PlayerCommand seek_forward() { return make(Kind::seek_forward); }
    static PlayerCommand seek_backward() { return make(Kind::seek_backward); }
    static PlayerCommand stop() { return make(Kind::stop); }
    static PlayerCommand seek(double time_s) { return make(Kind::seek, time_s); }
    // A jump to a bar's downbeat (the measure navigator).
    static PlayerCommand seek_to_bar(double downbeat_s) {
        PlayerCommand command = make(Kind::seek, downbeat_s);
        command.frame_at_or_after = true;
        return command;
    }
    static PlayerCommand update_beatmap(BeatmapPtr beatmap) {
        return make(Kind::update_beatmap, 0.0, std::move(beatmap));
    }
    static PlayerCommand remote_request(RemoteCommand command) {
        PlayerCommand message = make(Kind::remote);
        message.remote = std::make_shared<const RemoteCommand>(std::move(command));
        return message;
    }

private:
    static PlayerCommand make(Kind kind, double time_s = 0.0, BeatmapPtr beatmap = nullptr) {
        PlayerCommand command;
        command.kind = kind;
        command.time_s = time_s;
        command.beatmap = std::move(beatmap);
        return command;
    }
};

// A settings record for a running player: each present map replaces the
// player's own; other keys of the record (such as `frame_rate`) are ignored.
struct SettingsUpdate {
    std::optional<ojson> overlay_states;
    std::optional<ojson> animation_params;
    std::optional<ojson> audio_params;

    // Copies the three maps that `record` holds.
    static SettingsUpdate from_record(const ojson& record) {
        SettingsUpdate update;
        if (!record.is_object()) return update;
        if (auto it = record.find("overlay_states"); it != record.end())
            update.overlay_states = *it;
        if (auto it = record.find("animation_params"); it != record.end()) {
            update.animation_params = *it;
        }
        if (auto it = record.find("audio_params"); it != record.end()) update.audio_params = *it;
        return update;
    }
};

// What the controller window shows: display time, whether playback stands
// still, why the click or the film's sound is silent (empty while it sounds),
// and in mtc mode where following the time code stands.
struct TimeUpdate {
    // A constructor rather than an aggregate, so {time, paused} stays complete.
    TimeUpdate(double display_time = 0.0, bool is_paused = false,
               std::optional<MtcStatus> status = std::nullopt)
        : display_time_s(display_time), paused(is_paused), mtc_status(status) {}

    double display_time_s = 0.0;
    bool paused = false;
    std::optional<MtcStatus> mtc_status;
    std::string click_silence;
    std::string sound_silence;
    // mtc mode: time code arrives for a time before the picture's first frame
    // or after its last; `display_time_s` is then the incoming time.
    bool outside_picture = false;
    // mtc mode: the name of the MIDI input the reader waits for, while it is
    // not there.
    std::string missing_mtc_port;
};

using CommandQueue = SafeQueue<PlayerCommand>;
using SettingsUpdateQueue = SafeQueue<SettingsUpdate>;
using TimeUpdateQueue = SafeQueue<TimeUpdate>;

// Set once by the GUI thread after it has released the GL context; the player
// thread waits for it before its first GL call.
class OneShotEvent {
public:
    void set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            set_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return set_; });
    }
    bool is_set() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return set_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace tactline
