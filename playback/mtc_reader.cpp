/*
 * Runs a thread that opens a MIDI input by name, retrying every PORT_RETRY_MS while it is missing,
 * then reads it with a fresh decoder until the port drops out of the listing, RtMidi throws, or
 * the stop flag is set. Each pass drains every queued message into the decoder, polls it once, and
 * publishes its status. Losing a port stops the clock, resets the status and goes back to waiting.
 * Other threads see the reader only through the atomic stop flag, offset, status and missing flag.
 */
#include "playback/mtc_reader.h"

#include <pthread.h>
#include <rtmidi/RtMidi.h>

#include <chrono>
#include <vector>

#include "model/log.h"
#include "playback/midi_ports.h"
#include "playback/mtc_decoder.h"

namespace tactline {

namespace {

// Seconds on the steady clock. Only differences between readings mean anything, which is all the
// decoder's timeout and extrapolation need, and changes to the wall clock cannot move it.
double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The player's side of the decoder: seeks go through the command queue. The
// soundtrack is not touched here: the player's transport follows the clock.
class PlayerSide : public MtcListener {
public:
    explicit PlayerSide(std::shared_ptr<CommandQueue> commands) : commands_(std::move(commands)) {}
    void seek(double time_s) override {
        // With a null queue, seeks are dropped.
        if (commands_) commands_->push(PlayerCommand::seek(time_s));
    }
    void transport(bool /*rolling*/) override {}

private:
    std::shared_ptr<CommandQueue> commands_;
};

}  // namespace

MTCReaderThread::MTCReaderThread(MasterClock& master_clock,
                                 std::shared_ptr<CommandQueue> command_queue, std::string port_name,
                                 const TimecodeFormat& fps, int mmc_device_id)
    : master_clock_(master_clock),
      command_queue_(std::move(command_queue)),
      port_name_(std::move(port_name)),
      fps_(fps),
      mmc_device_id_(mmc_device_id) {}

// Stopping and joining first means the std::thread is no longer joinable when it is destroyed;
// destroying a joinable one terminates the program.
MTCReaderThread::~MTCReaderThread() {
    stop();
    join();
}

void MTCReaderThread::start() {
    // A second start while the thread runs does nothing; after stop and join it can start again
    // because the flag is cleared.
    if (thread_.joinable()) return;
    stop_event_ = false;
    thread_ = std::thread([this] { run(); });
    // Linux limits thread names to 15 characters, which this name just fits.
    pthread_setname_np(thread_.native_handle(), "MTCReaderThread");
}

void MTCReaderThread::stop() { stop_event_ = true; }

void MTCReaderThread::join() {
    if (thread_.joinable()) thread_.join();
}

void MTCReaderThread::run() {
    log("🎵 [MTC Reader] Iniciando en el puerto '" + port_name_ + "'...");
    // A workstation restarted takes its port away and brings it back: the
    // reader waits for it by name and follows the new sender.
    while (!stop_event_) {
        std::unique_ptr<RtMidiIn> port = _wait_for_port();
        // Null only when stop was requested during the wait.
        if (!port) break;
        log("✅ [MTC Reader] Puerto '" + port_name_ + "' abierto exitosamente.");
        const bool lost = _follow_port(*port);
        port.reset();
        // Nothing may go on extrapolating from a sender that is gone, and the next port must start
        // from the waiting status.
        master_clock_.stop_running();
        status_.store(MtcStatus{});
        // False means the thread was stopped, not that the port was lost.
        if (!lost) break;
        log("⚠️ [MTC Reader] MIDI input '" + port_name_ + "' went away; waiting for it.");
    }
    master_clock_.stop_running();
    log("🛑 [MTC Reader] Hilo detenido.");
}

std::unique_ptr<RtMidiIn> MTCReaderThread::_wait_for_port() {
    // A missing port is logged once per wait, not on every retry.
    bool reported_missing = false;
    while (!stop_event_) {
        std::string error;
        std::unique_ptr<RtMidiIn> port = open_midi_input(port_name_, "Tactline MTC", &error);
        if (port) {
            port_missing_ = false;
            return port;
        }
        port_missing_ = true;
        if (!reported_missing) {
            log("❌ [MTC Reader] Error al abrir el puerto MIDI '" + port_name_ + "': " + error);
            log("   -> Waiting for the port to appear...");
            reported_missing = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(PORT_RETRY_MS));
    }
    return nullptr;
}

bool MTCReaderThread::_follow_port(RtMidiIn& port) {
    // Each opened port gets a new decoder, so sequence, position and anchor state from an earlier
    // sender never carries over.
    PlayerSide player_side(command_queue_);
    MtcDecoder decoder(master_clock_, player_side, fps_, mmc_device_id_);
    status_.store(decoder.status());
    std::vector<unsigned char> message;
    double next_check_s = steady_seconds() + PORT_CHECK_MS / 1000.0;
    try {
        while (!stop_event_) {
            // RtMidiIn leaves the vector empty when no message is queued, which ends the drain.
            for (;;) {
                port.getMessage(&message);
                if (message.empty()) break;
                // The offset is read again before every message, so a change made by the player
                // applies from the next message on.
                decoder.set_timecode_offset(timecode_offset_s_.load());
                decoder.handle_message(message.data(), message.size(), steady_seconds());
            }
            const double now = steady_seconds();
            // Polled once per pass even with no input, so the loss rule and the running clock
            // still advance.
            decoder.poll(now);
            status_.store(decoder.status());
            if (now >= next_check_s) {
                next_check_s = now + PORT_CHECK_MS / 1000.0;
                // The listing is checked at most once every PORT_CHECK_MS; a port no longer listed
                // counts as lost.
                if (!midi_input_listed(port, port_name_)) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(POLL_INTERVAL_MS));
        }
    } catch (const RtMidiError& e) {
        // An RtMidi error while reading is treated like a lost port: the loop reopens by name.
        log("❌ [MTC Reader] Error al abrir el puerto MIDI '" + port_name_ + "': " + e.getMessage());
        return true;
    }
    return false;
}

}  // namespace tactline
