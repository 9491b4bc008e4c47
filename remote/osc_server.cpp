/*
 * Runs a UDP OSC server on one background thread. start binds the socket and launches run, which
 * polls, drains every waiting datagram, hands player commands to the deliver callback, and answers
 * pings and subscription requests itself. Other threads pass replies and the latest feedback
 * through reply and publish, which only queue under mutex_; all sendto calls happen on the server
 * thread. Feedback goes to every subscriber once per FEEDBACK_INTERVAL_S, and subscriptions not
 * renewed within SUBSCRIPTION_TIMEOUT_S are dropped. stop, which the destructor calls, joins the
 * thread before the socket is closed.
 */
#include "remote/osc_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "model/log.h"

namespace tactline {

namespace {

// The largest UDP payload.
constexpr size_t DATAGRAM_BYTES = 65536;

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Dotted IPv4 address, then the port in host order.
std::string address_text(const sockaddr_in& address) {
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

// Ports are ignored, so a ping from any port of a host renews every subscription of that host.
bool same_host(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr;
}

}  // namespace

std::string RemoteSender::text() const { return address_text(address); }

OscRemoteServer::OscRemoteServer(RemoteSettings settings, Deliver deliver, Now now)
    : settings_(settings),
      deliver_(std::move(deliver)),
      now_(now ? std::move(now) : Now(&steady_seconds)) {}

OscRemoteServer::~OscRemoteServer() { stop(); }

// Listens on loopback unless osc_listen_all is set. Socket and bind failures share one path, and
// errno is read before close can change it.
bool OscRemoteServer::start(std::string* error) {
    std::string where = settings_.osc_host() + ":" + std::to_string(settings_.osc_port);
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(settings_.osc_port));
    address.sin_addr.s_addr = htonl(settings_.osc_listen_all ? INADDR_ANY : INADDR_LOOPBACK);
    if (socket_ < 0 ||
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const std::string why = std::strerror(errno);
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        log("❌ [Remote] Could not open the OSC port " + where + ": " + why);
        if (error) *error = why;
        return false;
    }
    socklen_t length = sizeof address;
    // Reads back the port actually bound; when the settings give port 0, the system picks one and
    // port_ holds it.
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
        where = settings_.osc_host() + ":" + std::to_string(port_);
    }
    log("📡 [Remote] OSC remote listening on " + where);
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

// run sees the flag within POLL_MS. Joining before close means the thread never polls a closed
// descriptor. A second call finds nothing to join and a socket of -1.
void OscRemoteServer::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

// Callable from any thread; the message goes out on the server thread's next loop pass.
void OscRemoteServer::reply(const RemoteSender& to, OscMessage message) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back({to.address, std::move(message)});
}

void OscRemoteServer::reply_error(const RemoteSender& to, const std::string& reason) {
    reply(to, {"/tactline/error", {OscArg::string(reason)}});
}

// Only the latest feedback is kept; an earlier one that was not yet sent is replaced.
void OscRemoteServer::publish(RemoteFeedback feedback) {
    std::lock_guard<std::mutex> lock(mutex_);
    feedback_ = std::move(feedback);
}

size_t OscRemoteServer::subscriber_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return subscribers_.size();
}

void OscRemoteServer::run() {
    next_feedback_s_ = now_();
    while (!stop_) {
        pollfd waiting{socket_, POLLIN, 0};
        // The poll times out after POLL_MS, so stop and the feedback schedule are checked even
        // when nothing arrives.
        const int ready = ::poll(&waiting, 1, POLL_MS);
        if (ready > 0 && (waiting.revents & POLLIN)) _receive_pending();
        _flush_replies();
        if (now_() >= next_feedback_s_) {
            // Instead of catching up on every interval missed during a stall, the schedule
            // restarts from now.
            next_feedback_s_ += FEEDBACK_INTERVAL_S;
            // A stall (a suspended machine) does not send a burst after it.
            next_feedback_s_ = std::max(next_feedback_s_, now_());
            _send_feedback();
        }
    }
}

// Non-blocking reads continue until recvfrom fails, which is normally when the socket is drained.
// A malformed datagram is skipped and the next one is still read.
void OscRemoteServer::_receive_pending() {
    std::vector<uint8_t> buffer(DATAGRAM_BYTES);
    for (;;) {
        RemoteSender sender;
        socklen_t length = sizeof sender.address;
        const ssize_t got = ::recvfrom(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&sender.address), &length);
        if (got < 0) return;
        std::vector<OscMessage> messages;
        std::string why;
        if (!decode_osc_packet(buffer.data(), static_cast<size_t>(got), messages, &why)) {
            // Nothing of it is carried out, and it gets no answer: it may not
            // even be OSC.
            log("⚠️ [Remote] Dropped a malformed packet from " + sender.text() + ": " + why);
            continue;
        }
        for (const OscMessage& message : messages) _handle(message, sender);
    }
}

// A parse with no request and no error text is dropped silently.
void OscRemoteServer::_handle(const OscMessage& message, const RemoteSender& sender) {
    RemoteParse parsed = parse_remote_message(message);
    if (!parsed.request) {
        if (!parsed.error.empty()) {
            log("⚠️ [Remote] " + sender.text() + ": " + parsed.error);
            reply_error(sender, parsed.error);
        }
        return;
    }
    RemoteRequest& request = *parsed.request;
    switch (request.action) {
        case RemoteAction::ping: {
            std::lock_guard<std::mutex> lock(mutex_);
            for (Subscriber& s : subscribers_) {
                if (same_host(s.address, sender.address)) s.last_heard_s = now_();
            }
            // The pong is pushed directly rather than through reply() because mutex_ is already
            // held here and std::mutex is not recursive; _subscribe does the same for its error.
            replies_.push_back({sender.address, {"/tactline/pong", {}}});
            return;
        }
        case RemoteAction::subscribe:
            _subscribe(sender, request.port);
            return;
        case RemoteAction::unsubscribe:
            _unsubscribe(sender, request.port);
            return;
        default:
            // The sender travels with the request so that the receiver can answer it through
            // reply.
            if (deliver_) deliver_({std::move(request), sender});
            return;
    }
}

// Feedback goes to the sender's host at the port requested, not at the port the request came from.
// Subscribing again to the same host and port only renews the subscription. Logging happens after
// the lock is released.
void OscRemoteServer::_subscribe(const RemoteSender& sender, int port) {
    sockaddr_in to = sender.address;
    to.sin_port = htons(static_cast<uint16_t>(port));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(subscribers_.begin(), subscribers_.end(), [&](const Subscriber& s) {
            return same_host(s.address, to) && s.address.sin_port == to.sin_port;
        });
        if (it != subscribers_.end()) {
            it->last_heard_s = now_();
            return;
        }
        if (subscribers_.size() >= MAX_SUBSCRIBERS) {
            replies_.push_back(
                {sender.address, {"/tactline/error", {OscArg::string("too many subscribers")}}});
            return;
        }
        subscribers_.push_back({to, now_()});
    }
    log("📡 [Remote] " + sender.text() + " subscribed to feedback on port " + std::to_string(port));
}

void OscRemoteServer::_unsubscribe(const RemoteSender& sender, int port) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a port: every subscription of that host.
    std::erase_if(subscribers_, [&](const Subscriber& s) {
        // The stored port is converted to host order before it is compared with the requested one.
        return same_host(s.address, sender.address) &&
               (port == 0 || ntohs(s.address.sin_port) == port);
    });
}

void OscRemoteServer::_send(const sockaddr_in& to, const OscMessage& message) {
    const std::vector<uint8_t> bytes = encode_osc_message(message);
    // Encoding failure sends nothing; a failed non-blocking send is ignored.
    if (bytes.empty()) return;
    // A subscriber that has gone away answers with an ICMP error, which is
    // not ours to act on; the subscription simply runs out.
    ::sendto(socket_, bytes.data(), bytes.size(), MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The queue is swapped out under the lock and sent outside it, so callers of reply never wait on
// the socket.
void OscRemoteServer::_flush_replies() {
    std::vector<Outgoing> replies;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        replies.swap(replies_);
    }
    for (const Outgoing& out : replies) _send(out.to, out.message);
}

// Expiry runs only on feedback passes, so a subscription can outlive the timeout by up to one
// interval. Until something is published, expiry still runs but nothing is sent. The feedback and
// the targets are copied under the lock and sent outside it. Each subscriber gets the same five
// messages in a fixed order.
void OscRemoteServer::_send_feedback() {
    std::optional<RemoteFeedback> feedback;
    std::vector<sockaddr_in> targets;
    std::vector<std::string> expired;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const double now = now_();
        std::erase_if(subscribers_, [&](const Subscriber& s) {
            const bool gone = now - s.last_heard_s > SUBSCRIPTION_TIMEOUT_S;
            if (gone) expired.push_back(address_text(s.address));
            return gone;
        });
        feedback = feedback_;
        for (const Subscriber& s : subscribers_) targets.push_back(s.address);
    }
    for (const std::string& who : expired) {
        log("📡 [Remote] Feedback to " + who + " ended: no ping for a minute.");
    }
    if (!feedback || targets.empty()) return;
    const OscMessage messages[] = {
        {"/tactline/tc", {OscArg::string(feedback->tc)}},
        {"/tactline/time", {OscArg::real(static_cast<float>(feedback->time_s))}},
        {"/tactline/barbeat", {OscArg::string(feedback->barbeat)}},
        {"/tactline/cue", {OscArg::string(feedback->cue)}},
        {"/tactline/state", {OscArg::string(feedback->state)}},
    };
    for (const sockaddr_in& to : targets) {
        for (const OscMessage& message : messages) _send(to, message);
    }
}

}  // namespace tactline
