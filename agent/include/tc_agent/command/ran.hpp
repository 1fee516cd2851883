#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tc_agent::command {

// The result of one command run.
struct Ran {
    std::optional<std::int32_t> code;  // absent when a signal, the cancel flag or the time limit ended it
    std::string output;                // the last 30,000 bytes of both streams, as UTF-8
    bool cut = false;                  // earlier output was dropped
    bool timed_out = false;
    bool stopped = false;
    std::uint64_t ms = 0;

    friend bool operator==(const Ran&, const Ran&) = default;
};

// {"code", "cut", "ms", "output", "stopped", "timed_out"}; `code` is null when absent.
void to_json(nlohmann::json& out, const Ran& ran);

}  // namespace tc_agent::command
