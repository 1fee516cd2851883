#pragma once

#include "tallowcreek_desktop_lib/shell.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowcreek_desktop_lib {

// A command's answer: JSON, or a plain sentence for the person.
using Answer = std::expected<nlohmann::json, std::string>;
// Called once with the answer, from any thread.
using Reply = std::function<void(Answer)>;

// One call from a page, after the access table has let it through.
struct Call {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    std::string window;  // the calling window's label, from the window registry
    std::string url;     // the calling page's address, as last committed
};

enum class Runs { sync, async };
enum class ArgKind { string, boolean, unsigned_integer, object, tickets };

struct Argument {
    std::string_view key;
    ArgKind kind;
};

struct CommandSpec {
    std::string_view name;
    std::vector<Argument> arguments;
    Runs runs;
};

// All the commands that pages can call, with their arguments and where they run.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Checks every named argument; the error is the invalid-argument sentence for the page.
std::expected<void, std::string> decode_arguments(const CommandSpec& command, const nlohmann::json& args);

// The bodies of commands that other parts of the application carry (computer access and the
// session carry), by command name.
using CommandBody = std::function<Answer(const Call&)>;
using CommandBodies = std::map<std::string, CommandBody, std::less<>>;

// The commands of the table that have neither a body of the shell's own nor one in `bodies`.
// The application refuses to start with any: a page would meet a command that does nothing.
std::vector<std::string_view> missing_bodies(const CommandBodies& bodies);

// What the shell's own commands need of the running application.
class ShellHost {
public:
    virtual ~ShellHost() = default;
    virtual Shell& shell() = 0;
    // Page data in `title` and `body` is plain text; the host escapes it for the server.
    virtual void notify(const std::string& title, const std::string& body) = 0;
    virtual void write_setting(std::string_view key, std::string_view value) = 0;
    // Ends this process and starts it again. Comes back only with the sentence why that
    // failed, or in tests with nothing.
    virtual std::optional<std::string> restart() = 0;
    virtual void set_theme(bool night) = 0;
    // Opens the print panel for the calling window's page.
    virtual void print(const Call& call) = 0;
    // Installs a staged update and restarts; returns when nothing was staged or it failed.
    virtual void restart_to_update() = 0;
    // Runs `task` on the asynchronous runtime.
    virtual void run_async(std::function<void()> task) = 0;
};

class Dispatcher {
public:
    Dispatcher(ShellHost& host, CommandBodies bodies);

    // Answers the call through `reply` (at once for synchronous commands, later for the
    // others). False, and no answer, for a name that is not a command or has no body.
    bool dispatch(const Call& call, Reply reply);

    // Whether `name` is a command of the table with a body to run.
    bool handles(std::string_view name) const;

private:
    std::optional<Answer> run(const CommandSpec& command, const Call& call);

    ShellHost& host_;
    CommandBodies bodies_;
};

}  // namespace tallowcreek_desktop_lib
