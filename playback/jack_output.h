#pragma once
// Audio out through a JACK client of our own. PortAudio's JACK host keeps the
// client of the server it was initialised with and cannot be initialised
// again within the process once that server has gone; a server started again
// (the studio's audio restarted mid-session) is reached through this instead.
#include <jack/jack.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace tactline {

class JackOutput {
public:
    // Fills `frames` interleaved frames, one sample per channel each; called
    // on the server's audio thread.
    using Fill = void (*)(float* interleaved, unsigned long frames, void* user);

    JackOutput() = default;
    JackOutput(const JackOutput&) = delete;
    JackOutput& operator=(const JackOutput&) = delete;
    ~JackOutput();

    // Opens a client named `client_name` with `channels` outputs connected to
    // the server's playback ports (in turn, when it has fewer), and starts it.
    // The reason, in the controller's words, when no server could take it.
    std::optional<std::string> open(const std::string& client_name, int channels, Fill fill,
                                    void* user);
    // Stops and closes; nothing queued sounds after it.
    void close();
    bool is_open() const { return client_ != nullptr; }
    int rate() const { return rate_; }
    // From the start of a block to its first frame being heard.
    double latency_s() const;

private:
    static int process(jack_nframes_t frames, void* arg);
    static void shutdown(void* arg);

    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> ports_;
    std::vector<float> interleaved_;
    Fill fill_ = nullptr;
    void* user_ = nullptr;
    int channels_ = 2;
    int rate_ = 0;
    std::atomic<bool> gone_{false};
};

// The rate of a JACK server that a client can reach now, or nullopt.
std::optional<int> reachable_jack_server_rate();

}  // namespace tactline
