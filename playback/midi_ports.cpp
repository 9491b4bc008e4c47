/*
 * Finds MIDI ports by name across every back end RtMidi was compiled with. Each call makes a
 * throwaway RtMidi object per back end, then either collects its port names or opens the first
 * match. A back end that fails to start or throws is passed over, and the next one is tried. Names
 * are matched through is_same_midi_port, and an input opened on JACK is checked with the JACK
 * server before it is returned.
 */
#include "playback/midi_ports.h"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <cctype>
#include <type_traits>

namespace tactline {

namespace {

constexpr unsigned INPUT_QUEUE_SIZE = 1024;  // messages kept between two polls

// RtMidi's own order of back ends sets the listing order and decides which back end wins when
// several list a name.
std::vector<RtMidi::Api> back_ends() {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    return apis;
}

// " 128:0" at the end of an ALSA port name.
std::string without_alsa_numbers(const std::string& name) {
    // For example, 'Synth MIDI 1 128:0' becomes 'Synth MIDI 1'. A last word that is not digits, a
    // colon and digits, such as 'Out' or '12:ab', leaves the name whole, and so does a name with
    // no space.
    const size_t space = name.find_last_of(' ');
    if (space == std::string::npos) return name;
    const std::string tail = name.substr(space + 1);
    const size_t colon = tail.find(':');
    const auto digits = [](const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(),
                                         [](unsigned char c) { return std::isdigit(c) != 0; });
    };
    if (colon == std::string::npos || !digits(tail.substr(0, colon)) ||
        !digits(tail.substr(colon + 1))) {
        return name;
    }
    return name.substr(0, space);
}

template <typename Port>
std::unique_ptr<Port> make_port(RtMidi::Api api, const std::string& client) {
    // A constructor that throws yields null rather than an exception, so callers simply skip that
    // back end.
    try {
        if constexpr (std::is_same_v<Port, RtMidiIn>) {
            return std::make_unique<RtMidiIn>(api, client, INPUT_QUEUE_SIZE);
        } else {
            return std::make_unique<RtMidiOut>(api, client);
        }
    } catch (const RtMidiError&) {
        return nullptr;  // this back end cannot start here
    }
}

template <typename Port>
std::vector<std::string> list_ports() {
    std::vector<std::string> names;
    for (RtMidi::Api api : back_ends()) {
        auto port = make_port<Port>(api, "Tactline port list");
        if (!port) continue;
        // Names gathered before a listing error on this back end are kept; the rest of its ports
        // are skipped.
        try {
            const unsigned count = port->getPortCount();
            for (unsigned i = 0; i < count; ++i) {
                const std::string name = port->getPortName(i);
                // Empty names are dropped, and a name already listed by an earlier back end is not
                // repeated, so first appearance sets the order.
                if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
                    names.push_back(name);
                }
            }
        } catch (const RtMidiError&) {
        }
    }
    return names;
}

// Index of `name` among the ports `port` lists.
std::optional<unsigned> find_port(RtMidi& port, const std::string& name) {
    const unsigned count = port.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        if (port.getPortName(i) == name) return i;
    }
    // An exact name wins over one that matches only without the ALSA numbers, so two ports that
    // differ only in their numbers resolve to the right one.
    for (unsigned i = 0; i < count; ++i) {
        if (is_same_midi_port(port.getPortName(i), name)) return i;
    }
    return std::nullopt;
}

// Whether the JACK port `source` feeds a port named `own_port` (as a JACK
// client names it, after the colon); none when no JACK server answers. The
// MIDI library's JACK input reports its port open whether or not the
// connection from the source was made, and then hears nothing.
std::optional<bool> jack_port_feeds(const std::string& source, const std::string& own_port) {
    // JackNoStartServer stops this check from launching a server. A separate short-lived client is
    // opened and closed on each call.
    jack_client_t* client = jack_client_open(
        "tactline-port-check", static_cast<jack_options_t>(JackNoStartServer), nullptr);
    if (!client) return std::nullopt;
    bool feeds = false;
    if (jack_port_t* port = jack_port_by_name(client, source.c_str())) {
        if (const char** links = jack_port_get_all_connections(client, port)) {
            const std::string tail = ":" + own_port;
            for (const char** link = links; *link; ++link) {
                const std::string name = *link;
                // Connections are full JACK names of the form client:port. A suffix match on ':'
                // plus own_port accepts any client, and the size check rejects a name that is only
                // the suffix.
                if (name.size() > tail.size() &&
                    name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
                    feeds = true;
                }
            }
            jack_free(links);
        }
    }
    jack_client_close(client);
    return feeds;
}

}  // namespace

std::vector<std::string> list_midi_input_ports() { return list_ports<RtMidiIn>(); }

std::vector<std::string> list_midi_output_ports() { return list_ports<RtMidiOut>(); }

bool is_same_midi_port(const std::string& listed, const std::string& wanted) {
    return listed == wanted || without_alsa_numbers(listed) == without_alsa_numbers(wanted);
}

std::unique_ptr<RtMidiIn> open_midi_input(const std::string& name, const std::string& client,
                                          std::string* error) {
    std::string last_error = "no MIDI input port of that name";
    for (RtMidi::Api api : back_ends()) {
        auto port = make_port<RtMidiIn>(api, client);
        if (!port) continue;
        try {
            const std::optional<unsigned> index = find_port(*port, name);
            if (!index) continue;
            port->ignoreTypes(false, false, true);
            // The listed name is read before opening because it is the JACK source that the
            // connection check looks up.
            const std::string source = port->getPortName(*index);
            port->openPort(*index, "mtc in");
            if (!port->isPortOpen()) continue;
            // Comparing the optional with false drops the port only on a definite no. When no JACK
            // server answers (nullopt), the port is kept.
            if (api == RtMidi::UNIX_JACK && jack_port_feeds(source, "mtc in") == false) {
                // Not connected: closed, so the caller's next attempt opens it afresh.
                port->closePort();
                last_error = "the connection from '" + source + "' was not made";
                continue;
            }
            return port;
        } catch (const RtMidiError& e) {
            last_error = e.getMessage();
        }
    }
    // last_error holds the latest failure across back ends. The default stands when no back end
    // lists the name, and a port that opens but reports itself closed leaves it unchanged.
    if (error) *error = last_error;
    return nullptr;
}

bool midi_input_listed(RtMidiIn& port, const std::string& name) {
    try {
        return find_port(port, name).has_value();
    } catch (const RtMidiError&) {
        return false;
    }
}

std::unique_ptr<RtMidiOut> open_or_create_midi_output(const std::string& name,
                                                      const std::string& client,
                                                      std::string* error) {
    std::string last_error = "no MIDI back end can make ports here";
    for (RtMidi::Api api : back_ends()) {
        auto port = make_port<RtMidiOut>(api, client);
        if (!port) continue;
        try {
            // First pass: an existing port on any back end is preferred to creating one, even when
            // an earlier back end could create it.
            if (const std::optional<unsigned> index = find_port(*port, name)) {
                port->openPort(*index, "mtc out");
                if (port->isPortOpen()) return port;
            }
        } catch (const RtMidiError& e) {
            last_error = e.getMessage();
        }
    }
    // Reached only when no back end opened an existing port; the first back end that accepts a
    // virtual port keeps it.
    for (RtMidi::Api api : back_ends()) {
        auto port = make_port<RtMidiOut>(api, client);
        if (!port) continue;
        try {
            // Only a back end with a running server can hold a port of ours;
            // the others throw. (A virtual port does not count as "open".)
            port->openVirtualPort(name);
            return port;
        } catch (const RtMidiError& e) {
            last_error = e.getMessage();
        }
    }
    if (error) *error = last_error;
    return nullptr;
}

}  // namespace tactline
