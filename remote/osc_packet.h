#pragma once
// OSC 1.0 datagrams in and out, through liblo's codec: a packet (a message or
// a bundle of them, nested) becomes plain messages; a message becomes bytes.
// Nothing here touches a socket.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tactline {

// One argument: `type` is the OSC type tag; numbers (i, h, f, d) are in
// `number`, texts (s, S) in `text`; T and F are 1 and 0.
struct OscArg {
    char type = 'i';
    double number = 0.0;
    std::string text;

    static OscArg int32(int32_t value) { return {'i', static_cast<double>(value), {}}; }
    static OscArg real(float value) { return {'f', static_cast<double>(value), {}}; }
    static OscArg string(std::string value) { return {'s', 0.0, std::move(value)}; }
    bool is_number() const;
    bool is_text() const { return type == 's' || type == 'S'; }
};

struct OscMessage {
    std::string path;
    std::vector<OscArg> args;
};

// Bundles nested deeper than this are refused.
inline constexpr int OSC_MAX_BUNDLE_DEPTH = 8;

// The messages of a packet, in order (a bundle's time tag is not waited for:
// a remote's commands are carried out as they come). False, with `error`
// filled and nothing added, for a packet that is not well-formed OSC.
bool decode_osc_packet(const uint8_t* data, size_t size, std::vector<OscMessage>& out,
                       std::string* error);

// The datagram of one message; empty if liblo cannot build it.
std::vector<uint8_t> encode_osc_message(const OscMessage& message);

}  // namespace tactline
