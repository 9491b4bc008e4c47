#pragma once
// MTCReaderThread: in the player's mtc mode, reads MIDI Time Code from an
// input port (opened by name, waited for while it does not exist yet), feeds
// it to the decoder, and lets the decoder write the externally synced clock,
// start and pause the soundtrack and ask the player to seek.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "model/time_utils.h"
#include "playback/audio_player.h"
#include "playback/master_clock.h"
#include "playback/mtc_status.h"
#include "playback/player_messages.h"

namespace tactline {

class MTCReaderThread {
public:
    // How often a port that is missing is looked for again.
    static constexpr int PORT_RETRY_MS = 250;
    // Pause between two passes over the port.
    static constexpr int POLL_INTERVAL_MS = 1;

    MTCReaderThread(MasterClock& master_clock, AudioPlayer& soundtrack,
                    std::shared_ptr<CommandQueue> command_queue, std::string port_name,
                    const TimecodeFormat& fps);
    ~MTCReaderThread();
    MTCReaderThread(const MTCReaderThread&) = delete;
    MTCReaderThread& operator=(const MTCReaderThread&) = delete;

    void start();
    // Sets the stop event; `join` then waits for the thread.
    void stop();
    void join();

    // Display time minus video time; the player keeps it current.
    void set_timecode_offset(double offset_s) { timecode_offset_s_.store(offset_s); }
    MtcStatus status() const { return status_.load(); }

private:
    void run();

    MasterClock& master_clock_;
    AudioPlayer& soundtrack_;
    std::shared_ptr<CommandQueue> command_queue_;
    const std::string port_name_;
    // The project's rate and counting: labels at a pulled-down rate count at it.
    const TimecodeFormat fps_;
    std::atomic<bool> stop_event_{false};
    std::atomic<double> timecode_offset_s_{0.0};
    std::atomic<MtcStatus> status_{MtcStatus{}};
    std::thread thread_;
};

}  // namespace tactline
