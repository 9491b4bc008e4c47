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

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The player's side of the decoder: seeks go through the command queue, the
// soundtrack follows the transport.
class PlayerSide : public MtcListener {
public:
    PlayerSide(AudioPlayer& soundtrack, std::shared_ptr<CommandQueue> commands)
        : soundtrack_(soundtrack), commands_(std::move(commands)) {}
    void seek(double time_s) override {
        if (commands_) commands_->push(PlayerCommand::seek(time_s));
    }
    void transport(bool rolling) override {
        if (rolling) {
            soundtrack_.play();
        } else {
            soundtrack_.pause();
        }
    }

private:
    AudioPlayer& soundtrack_;
    std::shared_ptr<CommandQueue> commands_;
};

}  // namespace

MTCReaderThread::MTCReaderThread(MasterClock& master_clock, AudioPlayer& soundtrack,
                                 std::shared_ptr<CommandQueue> command_queue, std::string port_name,
                                 const TimecodeFormat& fps)
    : master_clock_(master_clock),
      soundtrack_(soundtrack),
      command_queue_(std::move(command_queue)),
      port_name_(std::move(port_name)),
      fps_(fps) {}

MTCReaderThread::~MTCReaderThread() {
    stop();
    join();
}

void MTCReaderThread::start() {
    if (thread_.joinable()) return;
    stop_event_ = false;
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "MTCReaderThread");
}

void MTCReaderThread::stop() { stop_event_ = true; }

void MTCReaderThread::join() {
    if (thread_.joinable()) thread_.join();
}

void MTCReaderThread::run() {
    log("🎵 [MTC Reader] Iniciando en el puerto '" + port_name_ + "'...");
    PlayerSide player_side(soundtrack_, command_queue_);
    MtcDecoder decoder(master_clock_, player_side, fps_);
    std::unique_ptr<RtMidiIn> port;
    bool reported_missing = false;
    // A workstation started after the player brings its port later: wait for it.
    while (!stop_event_ && !port) {
        std::string error;
        port = open_midi_input(port_name_, "Tactline MTC", &error);
        if (port) break;
        if (!reported_missing) {
            log("❌ [MTC Reader] Error al abrir el puerto MIDI '" + port_name_ + "': " + error);
            log("   -> Waiting for the port to appear...");
            reported_missing = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(PORT_RETRY_MS));
    }
    if (port) {
        log("✅ [MTC Reader] Puerto '" + port_name_ + "' abierto exitosamente.");
        std::vector<unsigned char> message;
        try {
            while (!stop_event_) {
                for (;;) {
                    port->getMessage(&message);
                    if (message.empty()) break;
                    decoder.set_timecode_offset(timecode_offset_s_.load());
                    decoder.handle_message(message.data(), message.size(), steady_seconds());
                }
                decoder.poll(steady_seconds());
                status_.store(decoder.status());
                std::this_thread::sleep_for(std::chrono::milliseconds(POLL_INTERVAL_MS));
            }
        } catch (const RtMidiError& e) {
            log("❌ [MTC Reader] Error al abrir el puerto MIDI '" + port_name_ +
                "': " + e.getMessage());
        }
        port.reset();
    }
    master_clock_.stop_running();
    log("🛑 [MTC Reader] Hilo detenido.");
}

}  // namespace tactline
