#pragma once

// A computer-access setting for one test: a private home with the XDG folders in it, a
// Host whose data folder lives there, a Station, a runtime and (when asked) the peer.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime.hpp"
#include "support/temp_dir.hpp"
#include "tallowcreek_desktop_lib/desk/host.hpp"
#include "tallowcreek_desktop_lib/desk/station.hpp"
#include "tc_agent/audit/entry.hpp"

namespace tc_test {

inline const std::array<std::string, 3> test_hosts = {"app.rota.test", "solutions.rota.test", "demo.rota.test"};

struct Rig {
    TempDir dir;
    ScopedEnv home{"HOME", dir.str().c_str()};
    ScopedEnv data_home{"XDG_DATA_HOME", (dir.str() + "/.local/share").c_str()};
    ScopedEnv config_home{"XDG_CONFIG_HOME", (dir.str() + "/.config").c_str()};
    std::filesystem::path data = dir.path() / ".local/share/org.tallowcreek.desktop";
    std::filesystem::path config = dir.path() / ".config/org.tallowcreek.desktop";
    tallowcreek_desktop_lib::desk::Station station;
    std::vector<std::string> closed;
    std::vector<std::string> destroyed;
    tallowcreek_desktop_lib::desk::Host host;
    // Last, so that its tasks stop before anything they use goes.
    std::unique_ptr<platform::Runtime> runtime = std::make_unique<platform::Runtime>();

    Rig() {
        host.data_folder = [this]() -> platform::Expected<std::filesystem::path> { return data; };
        host.config_folder = [this]() -> platform::Expected<std::filesystem::path> { return config; };
        host.close_window = [this](std::string_view label) { closed.emplace_back(label); };
        host.destroy_window = [this](std::string_view label) { destroyed.emplace_back(label); };
        host.workspace_hosts = test_hosts;
        host.runtime = runtime.get();
    }
    ~Rig() {
        station.generation().fetch_add(1);
        runtime.reset();
    }

    std::filesystem::path file() const { return data / "computer.json"; }
    std::filesystem::path log() const { return data / "audit" / "device.jsonl"; }

    std::vector<tc_agent::audit::Entry> entries() const {
        std::vector<tc_agent::audit::Entry> out;
        std::ifstream in(log());
        std::string line;
        while (std::getline(in, line))
            if (auto entry = tc_agent::audit::read_line(line)) out.push_back(*entry);
        return out;
    }
};

}  // namespace tc_test
