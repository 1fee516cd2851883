/*
 * Holds the table of commands that pages can call and turns a call into an answer. Dispatcher
 * looks up the name, checks the arguments against the table entry, then runs the shell's own body
 * or, where there is none, the one supplied in CommandBodies. Synchronous commands run on the
 * calling thread, while the others go to the host's run_async. Such a task holds the dispatcher's
 * bare `this`, so the dispatcher and its host must outlive it.
 */
#include "tallowcreek_desktop_lib/commands.hpp"

#include "tallowcreek_desktop_lib/shell_commands.hpp"
#include "tallowcreek_desktop_lib/ticker.hpp"
#include "tc_agent/util/json_words.hpp"

#include <memory>

namespace tallowcreek_desktop_lib {

const std::vector<CommandSpec>& command_table() {
    using enum Runs;
    using enum ArgKind;
    // Built on the first call and constant afterwards. find_command returns pointers into this
    // vector and asynchronous tasks keep them, so the entries must never move.
    static const std::vector<CommandSpec> table = {
        {"ticker_new", {{"tickets", tickets}}, sync},
        {"ticker_signed_in", {}, sync},
        {"ticker_signed_out", {}, sync},
        {"choose_workspace", {{"workspace", string}}, sync},
        {"page_theme", {{"night", boolean}}, sync},
        {"print_page", {}, sync},
        {"update_restart", {}, sync},
        {"carry_session", {}, async},
        {"desk_link", {}, sync},
        {"desk_linked", {}, async},
        {"desk_unlink", {}, async},
        {"desk_forget", {{"index", unsigned_integer}}, async},
        {"desk_close", {}, async},
        {"desk_save", {{"picked", object}}, async},
        {"desk_pick", {}, async},
        {"desk_view", {}, sync},
        {"desk_show", {{"path", string}}, async},
        {"desk_read", {{"path", string}}, async},
        {"desk_scan", {}, async},
        {"desk_open", {}, async},
        {"desk_state", {}, sync},
        {"desk_question", {}, sync},
        {"desk_answer", {{"id", string}, {"answer", string}}, sync},
        {"computer_pick", {}, async},
        {"computer_read", {{"rel", string}}, sync},
    };
    return table;
}

// Names are matched whole and byte for byte; no length filter, since `ticker_signed_out`
// is seventeen bytes long.
const CommandSpec* find_command(std::string_view name) {
    for (const auto& command : command_table())
        if (command.name == name) return &command;
    return nullptr;
}

namespace {

using tc_agent::json_words::invalid_type;

// Judges the value's type only. The error names neither argument nor command; decode_arguments
// puts both in front.
std::expected<void, std::string> check(ArgKind kind, const nlohmann::json& value) {
    switch (kind) {
        case ArgKind::string:
            if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
            return {};
        case ArgKind::boolean:
            if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
            return {};
        case ArgKind::unsigned_integer:
            // Parsed JSON stores 3 as unsigned, but -1 as signed and 3.0 as floating, so only the
            // first passes. A value built in C++ from a plain int is signed and is refused too.
            if (!value.is_number_unsigned()) return std::unexpected(invalid_type(value, "an unsigned integer"));
            return {};
        case ArgKind::object:
            if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
            return {};
        case ArgKind::tickets: {
            // The decoded tickets are dropped here; a body receives the call with its raw JSON.
            auto tickets = decode_tickets(value);
            if (!tickets) return std::unexpected(tickets.error());
            return {};
        }
    }
    return {};
}

}  // namespace

// Stops at the first bad argument in table order and ignores keys the table does not name. For
// desk_answer with only a string `id`, `id` passes and the error reports the missing key `answer`.
// A command without arguments accepts whatever `args` holds.
std::expected<void, std::string> decode_arguments(const CommandSpec& command, const nlohmann::json& args) {
    for (const auto& argument : command.arguments) {
        const std::string key(argument.key);
        const auto prefix = "invalid args `" + key + "` for command `" + std::string(command.name) + "`: ";
        // Anything but an object counts as lacking the key, so the `at` below cannot throw.
        if (!args.is_object() || !args.contains(key))
            return std::unexpected(prefix + "command " + std::string(command.name) + " missing required key " + key);
        if (auto ok = check(argument.kind, args.at(key)); !ok) return std::unexpected(prefix + ok.error());
    }
    return {};
}

Dispatcher::Dispatcher(ShellHost& host, CommandBodies bodies) : host_(host), bodies_(std::move(bodies)) {}

std::vector<std::string_view> missing_bodies(const CommandBodies& bodies) {
    std::vector<std::string_view> missing;
    for (const auto& command : command_table()) {
        const auto given = bodies.find(command.name);
        // An entry holding an empty std::function counts as missing, just as in
        // Dispatcher::handles.
        if (shell_body(command.name) == nullptr && (given == bodies.end() || !given->second)) missing.push_back(command.name);
    }
    return missing;
}

bool Dispatcher::handles(std::string_view name) const {
    if (find_command(name) == nullptr) return false;
    if (shell_body(name) != nullptr) return true;
    const auto body = bodies_.find(name);
    return body != bodies_.end() && body->second;
}

// Call only after `handles` has returned true for this command: the lookup below is dereferenced
// without a check. A shell body wins over a supplied one of the same name.
std::optional<Answer> Dispatcher::run(const CommandSpec& command, const Call& call) {
    if (const ShellBody own = shell_body(command.name)) return own(host_, call);
    return bodies_.find(command.name)->second(call);
}

bool Dispatcher::dispatch(const Call& call, Reply reply) {
    const CommandSpec* command = find_command(call.command);
    // False leaves `reply` uncalled, whereas refused arguments are an answer and return true.
    if (command == nullptr || !handles(call.command)) return false;
    if (auto decoded = decode_arguments(*command, call.args); !decoded) {
        reply(std::unexpected(decoded.error()));
        return true;
    }
    if (command->runs == Runs::sync) {
        // An empty result means the body gave no answer, so `reply` is not called although the
        // call was handled.
        if (auto answer = run(*command, call)) reply(std::move(*answer));
        return true;
    }
    // `call` is copied because the caller's object may be gone when the task runs; `command` can
    // stay a pointer, as the table is static.
    host_.run_async([this, command, call, reply = std::move(reply)] {
        if (auto answer = run(*command, call)) reply(std::move(*answer));
    });
    return true;
}

}  // namespace tallowcreek_desktop_lib
