#pragma once
// The OSC remote: a UDP socket of its own (127.0.0.1 unless the user opens it
// to every interface), read on its own thread. Pings, subscriptions and
// messages that cannot be read are answered here; every other request is
// handed to the player (`Deliver`), which carries it out on its next tick and
// answers through `reply`. Answers go only to the address a request came
// from; feedback goes only to subscribers, at their own host and the port they
// named, ten times a second, until they unsubscribe or stop pinging for a
// minute. All socket I/O happens on the server's thread.
#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/remote_settings.h"
#include "remote/osc_packet.h"
#include "remote/remote_request.h"

namespace tactline {

// Where a request came from (IPv4).
struct RemoteSender {
    sockaddr_in address{};
    std::string text() const;  // "127.0.0.1:5555"
};

struct RemoteCommand {
    RemoteRequest request;
    RemoteSender sender;
};

// What subscribers are told: `/tactline/tc`, `/time`, `/barbeat`, `/cue`, `/state`.
struct RemoteFeedback {
    std::string tc;       // the display timecode as the project writes it
    double time_s = 0.0;  // display seconds
    std::string barbeat;  // "5|1", or "" outside a work
    std::string cue;      // the cue number, or ""
    std::string state;    // "playing", "paused", "chasing" or "stopped"
};

class OscRemoteServer {
public:
    static constexpr double FEEDBACK_INTERVAL_S = 0.1;
    static constexpr double SUBSCRIPTION_TIMEOUT_S = 60.0;
    static constexpr size_t MAX_SUBSCRIBERS = 16;
    // The longest wait for a datagram: how often feedback and answers go out.
    static constexpr int POLL_MS = 10;

    using Deliver = std::function<void(RemoteCommand)>;
    // Steady seconds; replaceable so a test can age subscriptions.
    using Now = std::function<double()>;

    OscRemoteServer(RemoteSettings settings, Deliver deliver, Now now = {});
    ~OscRemoteServer();
    OscRemoteServer(const OscRemoteServer&) = delete;
    OscRemoteServer& operator=(const OscRemoteServer&) = delete;

    // Opens the socket and starts the thread; false with `error` (and a log
    // line) when the port cannot be had. Port 0 takes a free one.
    bool start(std::string* error = nullptr);
    void stop();
    // The UDP port it listens on, once started.
    int port() const { return port_; }

    // Thread-safe: queued and sent by the server's thread.
    void reply(const RemoteSender& to, OscMessage message);
    void reply_error(const RemoteSender& to, const std::string& reason);
    // The player's latest state, sent to subscribers at the next feedback.
    void publish(RemoteFeedback feedback);

    size_t subscriber_count() const;

private:
    struct Subscriber {
        sockaddr_in address{};
        double last_heard_s = 0.0;
    };
    struct Outgoing {
        sockaddr_in to{};
        OscMessage message;
    };

    void run();
    void _receive_pending();
    void _handle(const OscMessage& message, const RemoteSender& sender);
    void _subscribe(const RemoteSender& sender, int port);
    void _unsubscribe(const RemoteSender& sender, int port);
    void _send(const sockaddr_in& to, const OscMessage& message);
    void _flush_replies();
    void _send_feedback();

    const RemoteSettings settings_;
    const Deliver deliver_;
    const Now now_;
    int socket_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    mutable std::mutex mutex_;  // guards the three below
    std::vector<Outgoing> replies_;
    std::optional<RemoteFeedback> feedback_;
    std::vector<Subscriber> subscribers_;

    double next_feedback_s_ = 0.0;
};

}  // namespace tactline
