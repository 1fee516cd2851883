#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tc_agent/command/fence.hpp"
#include "tc_agent/command/ran.hpp"
#include "tc_agent/paths/denied.hpp"

namespace tc_agent::command {

// Runs `command` with /bin/zsh in `folder`, inside a sandbox made from the fence, for at most
// `seconds`, until it ends or `cancel` is set. Blocks the calling thread for the whole run.
// A refusal means the command could not be started or watched; a failing command is a Ran.
Result<Ran> run(const std::filesystem::path& folder, const std::string& command, const Fence& fence,
                const std::filesystem::path& scratch, std::uint64_t seconds, const std::atomic<bool>& cancel);

// The helper that runs inside the sandbox, for the application at `executable`: the one
// beside it; else, only for a program run from the build folder and not from an install
// folder of ours, the one that build made.
std::optional<std::filesystem::path> helper_for(const std::filesystem::path& executable,
                                                const std::filesystem::path& build_folder,
                                                const std::filesystem::path& built_helper);

// Replaces the sandbox program, so tests can see how a broken sandbox is reported.
void set_sandbox_program_for_tests(std::string program);

// Stand, in tests and benchmarks, for a kernel without the Landlock scope and for a system
// that cannot give a run a network namespace of its own.
void set_scope_for_tests(bool available);
void set_own_network_for_tests(bool available);

}  // namespace tc_agent::command
