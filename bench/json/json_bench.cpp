// How long the JSON reader takes over the largest texts it meets: a computer.json whose rules
// carry 100,000 members (about 1.5 MB; goal: well under a second), and a service answer that
// fills the whole 4 MiB an answer may have, read within its nesting depth.
//
// Run by hand from an optimised build:
//   cmake --build build --target bench_json && build/bench/json/bench_json

#include <cstdio>
#include <string>

#include "support/timing.hpp"
#include "tc_agent/util/json_strict.hpp"

namespace {

constexpr int runs = 5;

std::string many_members(std::size_t count) {
    std::string text = R"({"link": null, "rules": {"folders": [], "whole": null, "never": [], "skip": false, "always": [])";
    for (std::size_t i = 0; i < count; ++i) text += ",\n  \"unknown" + std::to_string(i) + "\": " + std::to_string(i);
    return text + "}, \"chosen\": false}";
}

std::string full_answer(std::size_t bytes) {
    std::string text = R"({"limits": {"level": "full", "may_skip": false, "whole": false}, "id": "1", "call": {"tool": "write", "path": "~/a.txt", "content": ")";
    text.append(bytes - text.size() - 3, 'x');
    return text + "\"}}";
}

}  // namespace

int main() {
    const std::string file = many_members(100'000);
    bool read = true;
    double strict = tc_bench::best_of(runs, [&] { read = read && tc_agent::util::parse_strict(file).has_value(); });
    std::printf("computer.json, 100,000 members (%.1f MB): %.3f s%s\n", file.size() / 1e6, strict, read ? "" : " (refused)");

    const std::string answer = full_answer(4u << 20);
    double bounded = tc_bench::best_of(runs, [&] { read = read && tc_agent::util::parse_bounded(answer, 64).has_value(); });
    std::printf("service answer (%.1f MB): %.3f s\n", answer.size() / 1e6, bounded);
    return read ? 0 : 1;
}
