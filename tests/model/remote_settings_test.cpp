// The user's remote settings as the user settings file stores them: the
// defaults (off, port 9050, this computer only, every MMC device), and what
// a hand-edited value out of range or of the wrong type falls back to.
#include "model/remote_settings.h"

#include <gtest/gtest.h>

namespace tactline {
namespace {

TEST(RemoteSettings, StoredValuesAreReadBackAndUnusableOnesKeepTheDefault) {
    const RemoteSettings defaults;
    EXPECT_FALSE(defaults.osc_enabled);
    EXPECT_EQ(defaults.osc_port, 9050);
    EXPECT_EQ(defaults.osc_host(), "127.0.0.1");
    EXPECT_EQ(defaults.mmc_device_id, 0x7F);

    RemoteSettings chosen;
    chosen.osc_enabled = true;
    chosen.osc_port = 8000;
    chosen.osc_listen_all = true;
    chosen.mmc_device_id = 0x10;
    EXPECT_EQ(remote_settings_from_json(to_json(chosen)), chosen);
    EXPECT_EQ(chosen.osc_host(), "0.0.0.0");

    struct Case {
        const char* name;
        const char* json;
        RemoteSettings expected;
    };
    RemoteSettings port_only;
    port_only.osc_port = 1024;
    const Case cases[] = {
        {"not_an_object", "[1, 2]", defaults},
        {"empty", "{}", defaults},
        {"port_below_1024", R"({"osc_port": 80})", defaults},
        {"port_too_big", R"({"osc_port": 70000})", defaults},
        {"port_as_text", R"({"osc_port": "9000"})", defaults},
        {"port_lowest", R"({"osc_port": 1024})", port_only},
        {"enabled_as_number", R"({"osc_enabled": 1})", defaults},
        {"listen_all_as_text", R"({"osc_listen_all": "yes"})", defaults},
        {"device_too_big", R"({"mmc_device_id": 128})", defaults},
        {"device_negative", R"({"mmc_device_id": -1})", defaults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remote_settings_from_json(ojson::parse(c.json)), c.expected);
    }
}

}  // namespace
}  // namespace tactline
