/*
 * Routes a page's call to the command registered under its name and sees that the call gets one
 * answer. Registry::dispatch looks the command up, then either answers with a sync command's
 * result or hands the Reply on to an async one. Reply guards the delivery: the first answer wins,
 * and one dropped unanswered reports a plain failure.
 */
#include "platform/ipc.hpp"

#include <atomic>
#include <cstdio>
#include <exception>

namespace platform::ipc {
namespace {

// What a page sees when a command's worker went away or a command broke.
constexpr const char* broken = "Something went wrong in the app. Try again.";

}  // namespace

struct Reply::State {
    Deliver deliver;
    // Atomic because an async command may answer from another thread.
    std::atomic<bool> answered{false};
};

Reply::Reply(Deliver deliver) : state_(std::make_unique<State>()) { state_->deliver = std::move(deliver); }

// Defaulted here, where State is complete. A moved-from Reply has no state, so its destructor
// stays silent.
Reply::Reply(Reply&&) noexcept = default;

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        Reply leaving(std::move(*this));  // an unanswered call being replaced is answered
        state_ = std::move(other.state_);
    }
    return *this;
}

Reply::~Reply() {
    if (state_ && !state_->answered.load()) (*this)(std::unexpected(std::string(broken)));
}

// The exchange both tests and claims the answer in one step, so of two racing callers only one
// reaches deliver.
void Reply::operator()(Answer answer) {
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->deliver) state_->deliver(std::move(answer));
}

// Registering a name again replaces the earlier command, whichever kind it was, since the whole
// Entry is overwritten.
void Registry::sync(std::string name, SyncCommand command) { commands_[std::move(name)] = Entry{std::move(command), {}}; }

void Registry::async(std::string name, AsyncCommand command) {
    commands_[std::move(name)] = Entry{{}, std::move(command)};
}

bool Registry::contains(std::string_view name) const { return commands_.find(name) != commands_.end(); }

void Registry::dispatch(Call call, Reply reply) const {
    auto found = commands_.find(call.command);
    if (found == commands_.end()) {
        reply.fail(not_found(call.command));
        return;
    }
    // Copied because call is moved into an async command, and the catch block still needs the
    // name.
    const std::string name = call.command;
    try {
        if (found->second.sync) {
            reply(found->second.sync(call));
            return;
        }
        found->second.async(std::move(call), std::move(reply));
    } catch (const std::exception& e) {
        // A command is not meant to throw; if one does, the page hears a plain failure and the
        // process stays up.
        std::fprintf(stderr, "command %s failed: %s\n", name.c_str(), e.what());
        // After a sync command throws, the reply is still here to carry the failure. Once moved
        // from, it has no state and answers nothing; the Reply that took the state answers when it
        // is destroyed.
        reply.fail(broken);
    }
}

std::string not_allowed(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

std::string not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

}  // namespace platform::ipc
