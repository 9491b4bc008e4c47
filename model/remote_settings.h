#pragma once
// How the studio may steer the player from outside: the OSC remote (a UDP
// server, off until the user turns it on, on the loopback interface unless
// the user opens it to the network) and the MIDI Machine Control device
// number on the time-code input. Kept per user, not per project: a project
// file received from elsewhere must never open a network port.
#include <string>

#include "model/json_io.h"

namespace tactline {

struct RemoteSettings {
    static constexpr int DEFAULT_OSC_PORT = 9050;
    static constexpr int MMC_ALL_DEVICES = 0x7F;

    bool osc_enabled = false;
    int osc_port = DEFAULT_OSC_PORT;      // 1024-65535
    bool osc_listen_all = false;          // every interface instead of 127.0.0.1
    int mmc_device_id = MMC_ALL_DEVICES;  // 0-127; 127 obeys only "all devices"

    // "127.0.0.1" or "0.0.0.0".
    std::string osc_host() const { return osc_listen_all ? "0.0.0.0" : "127.0.0.1"; }
    friend bool operator==(const RemoteSettings&, const RemoteSettings&) = default;
};

// The `remote` object of the user settings file: `osc_enabled`, `osc_port`,
// `osc_listen_all`, `mmc_device_id`. A missing key, a value of the wrong type
// or out of range keeps the default.
RemoteSettings remote_settings_from_json(const ojson& value);
ojson to_json(const RemoteSettings& settings);

}  // namespace tactline
