/*
 * Reads and writes the user's remote-control settings. Reading starts from the RemoteSettings
 * defaults and replaces a field only when its key holds the right type within range, and writing
 * always emits all four fields.
 */
#include "model/remote_settings.h"

namespace tactline {

namespace {

bool flag_or(const ojson& value, const char* key, bool fallback) {
    const auto it = value.find(key);
    // Only a JSON boolean counts, so 1 or "true" keeps the fallback.
    return it != value.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

int integer_or(const ojson& value, const char* key, int low, int high, int fallback) {
    const auto it = value.find(key);
    // Real numbers are rejected, so 9050.0 keeps the default; a value outside the range also keeps
    // the default rather than being clamped, for example an osc_port of 70000 stays 9050.
    if (it == value.end() || !it->is_number_integer()) return fallback;
    const long long n = it->get<long long>();
    return n >= low && n <= high ? static_cast<int>(n) : fallback;
}

}  // namespace

RemoteSettings remote_settings_from_json(const ojson& value) {
    RemoteSettings settings;
    if (!value.is_object()) return settings;
    settings.osc_enabled = flag_or(value, "osc_enabled", settings.osc_enabled);
    settings.osc_port = integer_or(value, "osc_port", 1024, 65535, settings.osc_port);
    settings.osc_listen_all = flag_or(value, "osc_listen_all", settings.osc_listen_all);
    settings.mmc_device_id = integer_or(value, "mmc_device_id", 0, 127, settings.mmc_device_id);
    return settings;
}

ojson to_json(const RemoteSettings& settings) {
    ojson value = ojson::object();
    value["osc_enabled"] = settings.osc_enabled;
    value["osc_port"] = settings.osc_port;
    value["osc_listen_all"] = settings.osc_listen_all;
    value["mmc_device_id"] = settings.mmc_device_id;
    return value;
}

}  // namespace tactline
