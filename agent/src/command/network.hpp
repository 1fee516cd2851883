#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>

namespace tc_agent::command {

inline constexpr const char* pasta_program = "/usr/bin/pasta";

// The sandbox's process id as bubblewrap writes it to its info descriptor; nothing when the
// sandbox ended first.
std::optional<pid_t> sandbox_pid(int info);

// Gives a sandbox with a network namespace of its own the way out through pasta: outbound
// connections only, with the host's loopback services and the gateway's mapping to them
// switched off and no port forwarded in either direction. pasta joins the process group
// `group`, so it dies with the run. Returns once the namespace's network is up: pasta's
// process id, or why it could not be given.
std::expected<pid_t, std::string> give_network(pid_t sandbox, pid_t group);

}  // namespace tc_agent::command
