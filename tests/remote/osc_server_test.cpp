// The OSC remote's server on a real UDP socket of a free port, talked to by a
// liblo client of the test's own: answers go back to the sender's own
// address, requests reach the player's side with their sender, feedback goes
// to subscribers at the port they named (the rate measured is printed),
// subscriptions end without a ping for a minute or on unsubscribe,
// and a malformed datagram is dropped without harm.
#include "remote/osc_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace tactline {
namespace {

double steady_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Received {
    std::string path;
    std::string types;
    std::string text;  // the first argument when it is a string
    double at_s = 0.0;
};

// A liblo server on a free port of 127.0.0.1 that keeps what it receives; it
// sends from the same socket, so answers to its requests come back to it.
class Client {
public:
    Client() {
        server_ = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
        lo_server_add_method(server_, nullptr, nullptr, &Client::on_message, this);
    }
    ~Client() { lo_server_free(server_); }
    int port() const { return lo_server_get_port(server_); }

    void send(int to_port, const char* path, const char* types = "", int i = 0,
              const char* s = nullptr) {
        lo_address to = lo_address_new("127.0.0.1", std::to_string(to_port).c_str());
        lo_message m = lo_message_new();
        for (const char* t = types; *t; ++t) {
            if (*t == 'i') lo_message_add_int32(m, i);
            if (*t == 's') lo_message_add_string(m, s);
        }
        lo_send_message_from(to, server_, path, m);
        lo_message_free(m);
        lo_address_free(to);
    }

    // Receives for up to `seconds`, or until `done` holds.
    void receive_for(double seconds, const std::function<bool()>& done = {}) {
        const double until = steady_now() + seconds;
        while (steady_now() < until) {
            lo_server_recv_noblock(server_, 10);
            if (done && done()) return;
        }
    }
    std::vector<Received> with_path(const std::string& path) const {
        std::vector<Received> out;
        for (const Received& r : received_) {
            if (r.path == path) out.push_back(r);
        }
        return out;
    }
    void clear() { received_.clear(); }

private:
    static int on_message(const char* path, const char* types, lo_arg** argv, int argc, lo_message,
                          void* self) {
        Received r{path, types, "", steady_now()};
        if (argc > 0 && types[0] == 's') r.text = &argv[0]->s;
        static_cast<Client*>(self)->received_.push_back(r);
        return 0;
    }
    lo_server server_;
    std::vector<Received> received_;
};

class OscServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        RemoteSettings settings;
        settings.osc_enabled = true;
        settings.osc_port = 0;  // a free port: several suites run at once
        server_ = std::make_unique<OscRemoteServer>(
            settings,
            [this](RemoteCommand command) {
                std::lock_guard<std::mutex> lock(mutex_);
                delivered_.push_back(std::move(command));
            },
            [this] { return steady_now() + skew_s_.load(); });
        ASSERT_TRUE(server_->start());
        ASSERT_GT(server_->port(), 0);
    }
    size_t delivered_count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return delivered_.size();
    }

    test::LogCapture log_;
    std::atomic<double> skew_s_{0.0};
    std::mutex mutex_;
    std::vector<RemoteCommand> delivered_;
    std::unique_ptr<OscRemoteServer> server_;
};

TEST_F(OscServerTest, AnswersGoToTheSenderAndRequestsReachThePlayerSide) {
    Client client;
    client.send(server_->port(), "/tactline/ping");
    client.send(server_->port(), "/tactline/rewind");
    client.send(server_->port(), "/tactline/click", "s", 0, "on");
    client.send(server_->port(), "/tactline/locate", "s", 0, "01:00:10:00");
    client.receive_for(5.0, [&] {
        return client.with_path("/tactline/error").size() == 2 &&
               !client.with_path("/tactline/pong").empty();
    });
    EXPECT_EQ(client.with_path("/tactline/pong").size(), 1u);
    const auto errors = client.with_path("/tactline/error");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].text, "unknown address /tactline/rewind");
    EXPECT_EQ(errors[1].text, "/tactline/click: expects 0 or 1");

    ASSERT_TRUE(
        test::wait_until([&] { return delivered_count() == 1; }, std::chrono::milliseconds(5000)));
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(delivered_[0].request.action, RemoteAction::locate_timecode);
    EXPECT_EQ(delivered_[0].request.text, "01:00:10:00");
    EXPECT_EQ(delivered_[0].sender.text(), "127.0.0.1:" + std::to_string(client.port()));

    // The player's answer goes to that sender.
    server_->reply_error(delivered_[0].sender, "chasing");
    client.receive_for(5.0, [&] { return client.with_path("/tactline/error").size() == 3; });
    ASSERT_EQ(client.with_path("/tactline/error").size(), 3u);
    EXPECT_EQ(client.with_path("/tactline/error")[2].text, "chasing");
}

TEST_F(OscServerTest, AMalformedDatagramIsDroppedAndTheServerGoesOn) {
    const int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(raw, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(server_->port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned char junk[][12] = {{'/', 't', 'a', 'c'},
                                      {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0},
                                      {0xff, 0xfe, 0xfd, 0xfc, 0, 0, 0, 0, 0, 0, 0, 0}};
    for (const auto& bytes : junk) {
        ::sendto(raw, bytes, sizeof bytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    ::close(raw);
    Client client;
    client.send(server_->port(), "/tactline/ping");
    client.receive_for(5.0, [&] { return !client.with_path("/tactline/pong").empty(); });
    EXPECT_EQ(client.with_path("/tactline/pong").size(), 1u);
    EXPECT_EQ(log_.count("⚠️ [Remote] Dropped a malformed packet from 127.0.0.1:"), 3);
    EXPECT_EQ(delivered_count(), 0u);
}

TEST_F(OscServerTest, SubscribersGetFeedbackUntilTheyUnsubscribeOrStopPinging) {
    Client requester;
    Client listener;
    server_->publish({"01:00:10:00", 3610.0, "5|1", "1M3", "playing"});
    requester.send(server_->port(), "/tactline/subscribe", "i", listener.port());
    listener.receive_for(10.0, [&] { return listener.with_path("/tactline/state").size() >= 11; });
    const auto tc = listener.with_path("/tactline/tc");
    ASSERT_GE(tc.size(), 11u);
    EXPECT_EQ(tc[0].text, "01:00:10:00");
    EXPECT_EQ(listener.with_path("/tactline/time")[0].types, "f");
    EXPECT_EQ(listener.with_path("/tactline/barbeat")[0].text, "5|1");
    EXPECT_EQ(listener.with_path("/tactline/cue")[0].text, "1M3");
    EXPECT_EQ(listener.with_path("/tactline/state")[0].text, "playing");
    // The rate is a figure to read, not a pass mark: a loaded machine delays it.
    const double span = tc[10].at_s - tc[0].at_s;
    std::printf("feedback: 10 intervals in %.3f s (%.1f per second)\n", span, 10.0 / span);
    // The requester, not being a subscriber, got nothing.
    requester.receive_for(0.2);
    EXPECT_TRUE(requester.with_path("/tactline/tc").empty());

    // Fifty seconds on, a ping from the subscriber's host keeps it; another
    // fifty without one and it ends.
    skew_s_ = 50.0;
    requester.send(server_->port(), "/tactline/ping");
    requester.receive_for(5.0, [&] { return !requester.with_path("/tactline/pong").empty(); });
    skew_s_ = 100.0;
    listener.clear();
    listener.receive_for(0.5);
    EXPECT_FALSE(listener.with_path("/tactline/tc").empty());
    EXPECT_EQ(server_->subscriber_count(), 1u);
    skew_s_ = 111.0;
    ASSERT_TRUE(test::wait_until([&] { return server_->subscriber_count() == 0; },
                                 std::chrono::milliseconds(5000)));
    EXPECT_TRUE(log_.contains("ended: no ping for a minute"));

    // Subscribed again, then unsubscribed: the feedback stops.
    requester.send(server_->port(), "/tactline/subscribe", "i", listener.port());
    ASSERT_TRUE(test::wait_until([&] { return server_->subscriber_count() == 1; },
                                 std::chrono::milliseconds(5000)));
    requester.send(server_->port(), "/tactline/unsubscribe", "i", listener.port());
    ASSERT_TRUE(test::wait_until([&] { return server_->subscriber_count() == 0; },
                                 std::chrono::milliseconds(5000)));
}

TEST(OscServer, ATakenPortIsReportedAndNothingListens) {
    test::LogCapture log;
    RemoteSettings settings;
    settings.osc_port = 0;
    OscRemoteServer first(settings, {});
    ASSERT_TRUE(first.start());
    settings.osc_port = first.port();
    OscRemoteServer second(settings, {});
    std::string error;
    EXPECT_FALSE(second.start(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(log.contains("❌ [Remote] Could not open the OSC port 127.0.0.1:" +
                             std::to_string(first.port())));
}

}  // namespace
}  // namespace tactline
