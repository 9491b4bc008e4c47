/*
 * Decodes datagrams recursively. decode splits a bundle into its size-prefixed elements and passes
 * each non-bundle element to decode_message, which parses it with liblo and copies its path and
 * arguments into an OscMessage. Messages are gathered in a local list and appended to `out` only
 * after the whole packet decodes, so a failure partway adds nothing. Encoding goes the other way:
 * a liblo message is built from the arguments and serialised with the path.
 */
#include "remote/osc_packet.h"

#include <lo/lo.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tactline {

namespace {

// is_bundle compares all eight bytes including the NUL, so a packet beginning "#bundlex" is read
// as a message.
constexpr char BUNDLE_TAG[] = "#bundle";  // with its NUL: 8 bytes
// The time tag is skipped and never read.
constexpr size_t BUNDLE_HEADER = 16;      // tag and 64-bit time tag

// OSC element sizes are big-endian 32-bit integers.
uint32_t read_be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Always false, so callers can return its result directly.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

bool is_bundle(const uint8_t* data, size_t size) {
    return size >= sizeof(BUNDLE_TAG) && std::memcmp(data, BUNDLE_TAG, sizeof(BUNDLE_TAG)) == 0;
}

// The message is freed by the unique_ptr on every return. Unhandled type tags keep a number of 0
// and an empty text.
bool decode_message(const uint8_t* data, size_t size, std::vector<OscMessage>& out,
                    std::string* error) {
    // liblo reads the bytes in place; it gets a copy it may reorder.
    std::vector<uint8_t> copy(data, data + size);
    int result = 0;
    lo_message raw = lo_message_deserialise(copy.data(), copy.size(), &result);
    if (!raw) return fail(error, "not an OSC message (liblo error " + std::to_string(result) + ")");
    std::unique_ptr<std::remove_pointer_t<lo_message>, void (*)(lo_message)> message(
        raw, &lo_message_free);
    const char* path = lo_get_path(copy.data(), static_cast<ssize_t>(copy.size()));
    if (!path || path[0] != '/') return fail(error, "an OSC address must start with '/'");
    OscMessage decoded;
    decoded.path = path;
    const char* types = lo_message_get_types(raw);
    lo_arg** argv = lo_message_get_argv(raw);
    const int argc = lo_message_get_argc(raw);
    for (int i = 0; i < argc; ++i) {
        OscArg arg;
        arg.type = types[i];
        switch (types[i]) {
            case 'i':
                arg.number = argv[i]->i;
                break;
            case 'h':
                // An int64 above 2^53 loses precision as a double.
                arg.number = static_cast<double>(argv[i]->h);
                break;
            case 'f':
                arg.number = argv[i]->f;
                break;
            case 'd':
                arg.number = argv[i]->d;
                break;
            case 's':
            case 'S':
                arg.text = &argv[i]->s;
                break;
            case 'T':
                arg.number = 1.0;
                break;
            case 'F':
                arg.number = 0.0;
                break;
            default:
                break;  // kept with its type: the command says it is not wanted
        }
        decoded.args.push_back(std::move(arg));
    }
    out.push_back(std::move(decoded));
    return true;
}

// Depth counts nested bundles from 0 at the top level, so at most OSC_MAX_BUNDLE_DEPTH levels are
// opened. Example: a 32-byte bundle whose element size reads 12 decodes bytes 20 to 31 and then
// ends at 32. A bundle of exactly 16 bytes yields no messages and succeeds.
bool decode(const uint8_t* data, size_t size, std::vector<OscMessage>& out, std::string* error,
            int depth) {
    if (!is_bundle(data, size)) return decode_message(data, size, out, error);
    if (depth >= OSC_MAX_BUNDLE_DEPTH) return fail(error, "OSC bundles nested too deep");
    if (size < BUNDLE_HEADER) return fail(error, "an OSC bundle without its time tag");
    size_t at = BUNDLE_HEADER;
    while (at < size) {
        if (size - at < 4) return fail(error, "an OSC bundle element without its size");
        const uint32_t length = read_be32(data + at);
        at += 4;
        // A zero, unaligned or overlong size refuses the whole packet, not just that element.
        if (length == 0 || length % 4 != 0 || length > size - at) {
            return fail(error, "an OSC bundle element of a wrong size");
        }
        if (!decode(data + at, length, out, error, depth + 1)) return false;
        at += length;
    }
    return true;
}

}  // namespace

// T and F count as numbers because they decode to 1 and 0.
bool OscArg::is_number() const {
    return type == 'i' || type == 'h' || type == 'f' || type == 'd' || type == 'T' || type == 'F';
}

bool decode_osc_packet(const uint8_t* data, size_t size, std::vector<OscMessage>& out,
                       std::string* error) {
    // Null or empty input is refused before liblo sees it.
    if (!data || size == 0) return fail(error, "an empty datagram");
    std::vector<OscMessage> messages;
    if (!decode(data, size, messages, error, 0)) return false;
    for (OscMessage& m : messages) out.push_back(std::move(m));
    return true;
}

// Every type tag other than i, f and d, including h, T, F, s and S, is written as a string made
// from `text`. The buffer from lo_message_serialise is copied and then released with free. An
// empty result is what _send treats as nothing to send.
std::vector<uint8_t> encode_osc_message(const OscMessage& message) {
    std::unique_ptr<std::remove_pointer_t<lo_message>, void (*)(lo_message)> m(lo_message_new(),
                                                                               &lo_message_free);
    if (!m) return {};
    for (const OscArg& arg : message.args) {
        switch (arg.type) {
            case 'i':
                lo_message_add_int32(m.get(), static_cast<int32_t>(arg.number));
                break;
            case 'f':
                lo_message_add_float(m.get(), static_cast<float>(arg.number));
                break;
            case 'd':
                lo_message_add_double(m.get(), arg.number);
                break;
            default:
                lo_message_add_string(m.get(), arg.text.c_str());
                break;
        }
    }
    size_t size = 0;
    void* bytes = lo_message_serialise(m.get(), message.path.c_str(), nullptr, &size);
    if (!bytes) return {};
    std::vector<uint8_t> out(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
    std::free(bytes);
    return out;
}

}  // namespace tactline
