#pragma once
// MTCReaderThread: in the player's mtc mode, reads MIDI Time Code from an
// input port (opened by name, waited for while it does not exist yet), feeds
// it to the decoder, and lets the decoder write the externally synced clock
// and ask the player to seek. The soundtrack follows the clock on the
// player's thread.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

class RtMidiIn;

#include "model/time_utils.h"
#include "playback/master_clock.h"
#include "playback/mtc_status.h"
#include "playback/player_messages.h"

namespace tactline {

class MTCReaderThread {
public:
    // How often a port that is missing is looked for again, and how often an
    // open one is checked to be still there.
    static constexpr int PORT_RETRY_MS = 250;
    static constexpr int PORT_CHECK_MS = 500;
    // Pause between two passes over the port.
    static constexpr int POLL_INTERVAL_MS = 1;

    // Machine Control is obeyed when sent to `mmc_device_id` or to every device.
    MTCReaderThread(MasterClock& master_clock, std::shared_ptr<CommandQueue> command_queue,
                    std::string port_name, const TimecodeFormat& fps, int mmc_device_id = 0x7F);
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
    // The port is not there (not yet, or it went away): the reader waits for it.
    bool port_missing() const { return port_missing_.load(); }
    const std::string& port_name() const { return port_name_; }

private:
    void run();
    // Opens the port, waiting for it while it is missing; null once stopped.
    std::unique_ptr<RtMidiIn> _wait_for_port();
    // Reads the open port until it goes away (true) or the thread is stopped.
    bool _follow_port(RtMidiIn& port);

    MasterClock& master_clock_;
    std::shared_ptr<CommandQueue> command_queue_;
    const std::string port_name_;
    // The project's rate and counting: labels at a pulled-down rate count at it.
    const TimecodeFormat fps_;
    const int mmc_device_id_;
    std::atomic<bool> stop_event_{false};
    std::atomic<double> timecode_offset_s_{0.0};
    std::atomic<MtcStatus> status_{MtcStatus{}};
    std::atomic<bool> port_missing_{false};
    std::thread thread_;
};

}  // namespace tactline
