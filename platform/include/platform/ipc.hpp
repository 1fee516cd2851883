#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace platform {

class Window;

namespace ipc {

// Who is calling. The label comes from our own window registry and the URL from the web
// view's last committed address, never from the message the page sent.
struct Caller {
    std::string window_label;
    std::string url;
    // The calling window; only to be touched on the main thread, and only while it exists
    // (look it up again by label after any wait).
    Window* window = nullptr;
};

struct Call {
    std::string command;
    nlohmann::json args;  // always an object
    Caller caller;
};

// A command's answer: JSON that resolves the page's promise, or a sentence that rejects it.
using Answer = std::expected<nlohmann::json, std::string>;

// The way back to the page for one call. It may be moved to any thread and answered from
// there; the answer reaches the page through the main loop. The first answer wins. A reply
// dropped without an answer rejects the call, so a lost worker never leaves a page waiting.
class Reply {
public:
    using Deliver = std::function<void(Answer)>;
    explicit Reply(Deliver deliver);
    Reply(Reply&&) noexcept;
    Reply& operator=(Reply&&) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void operator()(Answer answer);
    void ok(nlohmann::json value) { (*this)(std::move(value)); }
    void fail(std::string sentence) { (*this)(std::unexpected(std::move(sentence))); }

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs on the main thread and answers before it returns.
using SyncCommand = std::function<Answer(const Call&)>;
// Called on the main thread; hands its work to a worker and answers through the reply.
using AsyncCommand = std::function<void(Call, Reply)>;

// Decides before anything runs whether this window, showing this page, may call the command.
using AccessCheck =
    std::function<bool(std::string_view command, std::string_view window_label, std::string_view url)>;

// The command table of the application. Filled once before the first window opens.
class Registry {
public:
    void sync(std::string name, SyncCommand command);
    void async(std::string name, AsyncCommand command);
    bool contains(std::string_view name) const;

    // Runs the command named by the call (names match whole, case-sensitively); a name that
    // has no command is answered with not_found().
    void dispatch(Call call, Reply reply) const;

private:
    struct Entry {
        SyncCommand sync;
        AsyncCommand async;
    };
    std::map<std::string, Entry, std::less<>> commands_;
};

// The refusal of the access check, byte for byte what pages see.
std::string not_allowed(std::string_view command);
// The answer to a name that passed the access check but has no command.
std::string not_found(std::string_view command);
// The answer to an argument that is missing or of the wrong type.
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view why);

// Takes args[key] and converts it to T; a missing key or a wrong type is the
// invalid-argument answer naming the key, the command and the JSON reader's message.
template <class T>
std::expected<T, std::string> arg(const Call& call, std::string_view key) {
    auto found = call.args.find(key);
    if (found == call.args.end())
        return std::unexpected(invalid_argument(call.command, key, "missing field `" + std::string(key) + "`"));
    try {
        return found->template get<T>();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(invalid_argument(call.command, key, e.what()));
    }
}

}  // namespace ipc
}  // namespace platform
