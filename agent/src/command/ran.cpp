/*
 * Turns a run's result into JSON, with `code` null when there is no exit code, as after a timeout.
 */
#include "tc_agent/command/ran.hpp"

namespace tc_agent::command {

void to_json(nlohmann::json& out, const Ran& ran) {
    out = nlohmann::json{
        {"code", ran.code ? nlohmann::json(*ran.code) : nlohmann::json(nullptr)},
        {"output", ran.output},
        {"cut", ran.cut},
        {"timed_out", ran.timed_out},
        {"stopped", ran.stopped},
        {"ms", ran.ms},
    };
}

}  // namespace tc_agent::command
