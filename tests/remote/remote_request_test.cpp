// OSC datagrams through liblo's codec and the reading of addresses and
// arguments into requests: every address and alias, the arguments each
// takes, and the reasons sent back for the rest.
#include "remote/remote_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "remote/osc_packet.h"

namespace tactline {
namespace {

// Short builders keep the case table readable: i, f and s wrap an int32, a real and a string
// argument.
OscArg i(int v) { return OscArg::int32(v); }
OscArg f(float v) { return OscArg::real(v); }
OscArg s(const char* v) { return OscArg::string(v); }

// One row of the table: an address with its arguments, and either the action it must become or a
// piece of the reason its refusal must contain.
struct Case {
    const char* name;
    OscMessage message;
    std::optional<RemoteAction> action;  // nullopt: refused or ignored
    const char* error = "";              // part of the reason ("" when ignored)
};

// Each row is parsed alone, so the table covers the /tactline addresses, the short aliases and the
// refused argument shapes. The press and release pair of play shows the ignored case: play with 1
// or nothing starts, and play with 0 yields neither a request nor an error.
TEST(RemoteRequest, AddressesAndArgumentsBecomeRequestsOrReasons) {
    using A = RemoteAction;
    // Rows with std::nullopt and an empty reason must be dropped silently, as a button release is.
    // Rows with a reason must be refused with that text somewhere in the error. The alias rows
    // check that /locate with two ints and /marker land on the same actions as the longer
    // addresses.
    const Case cases[] = {
        {"play", {"/tactline/play", {}}, A::play},
        {"play_button_pressed", {"/tactline/play", {i(1)}}, A::play},
        {"play_button_released", {"/tactline/play", {i(0)}}, std::nullopt, ""},
        {"play_with_text", {"/tactline/play", {s("now")}}, std::nullopt, "takes no argument, or 1"},
        {"pause", {"/tactline/pause", {}}, A::pause},
        {"stop_keeps_position", {"/tactline/stop", {f(1.0f)}}, A::stop},
        {"toggle", {"/tactline/toggle", {}}, A::toggle},
        {"quit", {"/tactline/quit", {}}, A::quit},
        {"locate_timecode", {"/tactline/locate", {s("01:00:10:00")}}, A::locate_timecode},
        {"locate_seconds_float", {"/tactline/locate", {f(3610.5f)}}, A::locate_seconds},
        {"locate_seconds_int_roll", {"/tactline/locate", {i(3610), i(1)}}, A::locate_seconds},
        {"locate_nothing", {"/tactline/locate", {}}, std::nullopt, "expects a timecode text"},
        {"locate_bad_roll", {"/tactline/locate", {i(3610), i(5)}}, std::nullopt, "roll 0/1"},
        {"locate_bar", {"/tactline/locate/bar", {i(5)}}, A::locate_bar},
        {"locate_bar_beat", {"/tactline/locate/bar", {i(5), i(3)}}, A::locate_bar},
        {"locate_bar_beat_zero",
         {"/tactline/locate/bar", {i(5), i(0)}},
         std::nullopt,
         "a beat from 1"},
        {"locate_bar_fraction", {"/tactline/locate/bar", {f(2.5f)}}, std::nullopt, "bar number"},
        {"cue_number", {"/tactline/cue", {s("1M3")}}, A::cue},
        {"cue_index_roll", {"/tactline/cue", {i(2), i(1)}}, A::cue},
        {"cue_index_zero", {"/tactline/cue", {i(0)}}, std::nullopt, "index from 1"},
        {"cue_next", {"/tactline/cue/next", {}}, A::cue_next},
        {"cue_prev_roll", {"/tactline/cue/prev", {i(0)}}, A::cue_prev},
        {"cue_restart", {"/tactline/cue/restart", {}}, A::cue_restart},
        {"click_on", {"/tactline/click", {i(1)}}, A::click},
        {"click_missing", {"/tactline/click", {}}, std::nullopt, "expects 0 or 1"},
        {"visual_click_off", {"/tactline/visualclick", {i(0)}}, A::visual_click},
        {"ping", {"/tactline/ping", {}}, A::ping},
        {"ping_with_argument", {"/tactline/ping", {i(1)}}, std::nullopt, "takes no argument"},
        {"subscribe", {"/tactline/subscribe", {i(9001)}}, A::subscribe},
        {"subscribe_no_port", {"/tactline/subscribe", {}}, std::nullopt, "UDP port"},
        {"subscribe_port_too_big", {"/tactline/subscribe", {i(70000)}}, std::nullopt, "UDP port"},
        {"unsubscribe_all", {"/tactline/unsubscribe", {}}, A::unsubscribe},
        {"alias_play", {"/play", {}}, A::play},
        {"alias_play_released", {"/play", {i(0)}}, std::nullopt, ""},
        {"alias_transport_play", {"/transport_play", {}}, A::play},
        {"alias_stop", {"/stop", {i(1)}}, A::stop},
        {"alias_transport_stop", {"/transport_stop", {}}, A::stop},
        {"alias_pause", {"/pause", {}}, A::pause},
        {"alias_goto_start", {"/goto_start", {}}, A::goto_start},
        {"alias_next_marker", {"/next_marker", {}}, A::cue_next},
        {"alias_prev_marker", {"/prev_marker", {}}, A::cue_prev},
        {"alias_locate_samples", {"/locate", {i(480000), i(1)}}, A::locate_seconds},
        {"alias_marker", {"/marker", {i(3)}}, A::cue},
        {"unknown", {"/tactline/rewind", {}}, std::nullopt, "unknown address /tactline/rewind"},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE puts the row's name on every failure inside this iteration, so a failing
        // row can be found among the many.
        SCOPED_TRACE(c.name);
        const RemoteParse parsed = parse_remote_message(c.message);
        if (c.action) {
            ASSERT_TRUE(parsed.request) << parsed.error;
            EXPECT_EQ(parsed.request->action, *c.action);
            // The request keeps the address as it arrived, so an alias such as /play stays /play
            // and is not rewritten to /tactline/play.
            EXPECT_EQ(parsed.request->address, c.message.path);
        } else {
            EXPECT_FALSE(parsed.request);
            // An empty expected reason means the message is ignored, so the parser must also leave
            // its error empty; a refusal would otherwise pass as a silent drop.
            if (std::strlen(c.error) == 0) {
                EXPECT_EQ(parsed.error, "");
            } else {
                // Only a substring is required, so the reason may carry more context than the
                // table states.
                EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
            }
        }
    }
}

TEST(RemoteRequest, ArgumentsAreCarriedIntoTheRequest) {
    // 480000 samples with roll 1 read back as 10.0 s, which holds at 48000 samples per second.
    const RemoteRequest samples = *parse_remote_message({"/locate", {i(480000), i(1)}}).request;
    EXPECT_DOUBLE_EQ(samples.seconds, 10.0);
    EXPECT_EQ(samples.roll, true);
    const RemoteRequest bar = *parse_remote_message({"/tactline/locate/bar", {i(5), i(3)}}).request;
    EXPECT_EQ(bar.bar, 5);
    EXPECT_EQ(bar.beat, 3);
    // Cue text is kept exactly as sent, lower case included, and a trailing 0 turns roll off.
    const RemoteRequest cue = *parse_remote_message({"/tactline/cue", {s("1m3"), i(0)}}).request;
    EXPECT_EQ(cue.text, "1m3");
    EXPECT_EQ(cue.roll, false);
    const RemoteRequest marker = *parse_remote_message({"/marker", {i(3)}}).request;
    EXPECT_EQ(marker.index, 3);
    const RemoteRequest port = *parse_remote_message({"/tactline/subscribe", {i(9001)}}).request;
    EXPECT_EQ(port.port, 9001);
    // Besides the parsed fields, moves_transport classes locate_bar as moving the transport and
    // click as not.
    EXPECT_TRUE(moves_transport(RemoteAction::locate_bar));
    EXPECT_FALSE(moves_transport(RemoteAction::click));
}

// A message survives liblo's encoding and our decoding, alone and in
// (nested) bundles; datagrams that are not OSC are refused whole.
TEST(OscPacket, MessagesAndBundlesDecodeAndMalformedPacketsAreRefused) {
    // One message carries a string, an int32 and a float, so each of the three type tags goes
    // through the encoder and back.
    const OscMessage locate{"/tactline/locate", {s("01:00:10:00"), i(1), f(0.5f)}};
    const std::vector<uint8_t> bytes = encode_osc_message(locate);
    ASSERT_FALSE(bytes.empty());
    // OSC pads every field to four bytes, so an encoded message length is a multiple of 4.
    EXPECT_EQ(bytes.size() % 4, 0u);

    std::vector<OscMessage> out;
    std::string error;
    ASSERT_TRUE(decode_osc_packet(bytes.data(), bytes.size(), out, &error)) << error;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].path, "/tactline/locate");
    ASSERT_EQ(out[0].args.size(), 3u);
    EXPECT_EQ(out[0].args[0].text, "01:00:10:00");
    // The int argument is read into the double number field; 1 and 0.5 are exact in binary, so
    // plain equality holds without a tolerance.
    EXPECT_EQ(out[0].args[1].number, 1.0);
    EXPECT_EQ(out[0].args[2].type, 'f');
    EXPECT_EQ(out[0].args[2].number, 0.5);

    auto bundle_of = [](const std::vector<std::vector<uint8_t>>& elements) {
        // A bundle starts with the padded text #bundle and an eight-byte time tag, here 1. Each
        // element follows as a big-endian 32-bit length and then its bytes.
        std::vector<uint8_t> b = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
        for (const auto& e : elements) {
            const uint32_t n = static_cast<uint32_t>(e.size());
            b.insert(b.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
            b.insert(b.end(), e.begin(), e.end());
        }
        return b;
    };
    const std::vector<uint8_t> ping = encode_osc_message({"/tactline/ping", {}});
    // The outer bundle holds the ping and an inner bundle with the locate message; decoding
    // flattens both levels in order, ping first.
    const std::vector<uint8_t> nested = bundle_of({ping, bundle_of({bytes})});
    out.clear();
    ASSERT_TRUE(decode_osc_packet(nested.data(), nested.size(), out, &error)) << error;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].path, "/tactline/ping");
    EXPECT_EQ(out[1].path, "/tactline/locate");

    std::vector<uint8_t> too_deep = ping;
    // The loop runs OSC_MAX_BUNDLE_DEPTH + 1 times, wrapping the ping in one bundle more than the
    // limit.
    for (int depth = 0; depth <= OSC_MAX_BUNDLE_DEPTH; ++depth) too_deep = bundle_of({too_deep});

    std::vector<uint8_t> cut_string = bytes;
    // /tactline/locate is 16 characters and takes 20 bytes with its terminator and padding, so 12
    // bytes stop inside the address.
    cut_string.resize(12);
    std::vector<uint8_t> wrong_element = bundle_of({ping});
    // After the 16-byte header, bytes 16 to 19 hold the big-endian element length, so byte 19 is
    // its low byte. This raises the 20-byte ping's length to 200.
    wrong_element[19] = 200;  // an element longer than the bundle
    // A padded name followed by an empty type tag string; the missing leading slash is all that
    // sets it apart.
    const std::vector<uint8_t> no_slash = {'p', 'i', 'n', 'g', 0, 0, 0, 0, ',', 0, 0, 0};
    const std::vector<uint8_t> garbage = {0xde, 0xad, 0xbe, 0xef, 0x01};
    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Bad bad[] = {{"truncated", cut_string},
                       {"element_too_long", wrong_element},
                       {"no_leading_slash", no_slash},
                       {"garbage", garbage},
                       {"empty", {}},
                       {"nested_too_deep", too_deep}};
    // Every bad datagram must fail as a whole: false is returned, no message is left in out and a
    // reason is written to error.
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        out.clear();
        EXPECT_FALSE(decode_osc_packet(b.bytes.data(), b.bytes.size(), out, &error));
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace tactline
