#pragma once

// The one piece of computer-access state of the process: the person's saved choices
// (computer.json), the owner's limits from the web service, and what lives only while the
// application runs. Every command, the poll loop and the window handlers reach it through
// `Station::with`, which holds the lock only for the closure.

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/runtime.hpp"
#include "tallowcreek_desktop_lib/desk/host.hpp"
#include "tc_agent/desk/desk.hpp"
#include "tc_agent/desk/vocab.hpp"

namespace tc_agent::desk {
struct Plan;
}

namespace tallowcreek_desktop_lib::desk {

inline constexpr std::string_view went_wrong = "Something went wrong in the app. Try again.";

// The workspace this computer is linked to.
struct Link {
    std::string base;  // the workspace origin, without a trailing slash
    std::string id;    // the computer's id at the web service
    std::string name;  // the name shown for this computer
    std::string key;   // the computer key, the bearer token

    friend bool operator==(const Link&, const Link&) = default;
};

// The content of computer.json.
struct Saved {
    std::optional<Link> link;
    tc_agent::desk::Rules rules;
    bool chosen = false;

    friend bool operator==(const Saved&, const Saved&) = default;
};

// The one question waiting in the ask window.
struct Waiting {
    std::string id;
    std::shared_ptr<const tc_agent::desk::Plan> plan;
    platform::OneShot<std::string>::Sender sender;
    bool may_always = false;
};

struct Pending {
    std::string origin;
    std::string key;
};

// A call carried out, with the key of the link it came over: an id means nothing on
// another link, and another workspace must never be given this one's answer.
struct Carried {
    std::string key;
    std::string id;
    std::string answer;  // as posted
};

struct Inner {
    Saved saved;
    std::string trouble;  // the last problem with the web service, empty when all is well
    std::string now;      // the title of the call being carried out
    std::optional<Pending> pending;
    std::optional<Waiting> waiting;
    std::vector<platform::OneShot<bool>::Sender> waiters;
    bool skip = false;  // running without asking, for this run only
    tc_agent::desk::Limits limits;
    // Calls carried out in this run, oldest first.
    std::vector<Carried> carried;
    // computer.json was there at start but could not be read: the next save keeps it aside.
    bool keep_aside = false;
};

class Station {
public:
    Station();

    // Runs `change` on the locked state and gives its result. A closure that threw leaves
    // the state poisoned: it may be half changed, so every later use is refused.
    template <class F>
    auto with(F&& change) const -> std::expected<std::invoke_result_t<F, Inner&>, std::string> {
        using R = std::invoke_result_t<F, Inner&>;
        std::lock_guard lock(shared_->mutex);
        if (shared_->poisoned) return std::unexpected(std::string(went_wrong));
        try {
            if constexpr (std::is_void_v<R>) {
                std::forward<F>(change)(shared_->inner);
                return {};
            } else {
                return std::forward<F>(change)(shared_->inner);
            }
        } catch (...) {
            shared_->poisoned = true;
            return std::unexpected(std::string(went_wrong));
        }
    }

    std::atomic<std::uint64_t>& generation() const { return shared_->generation; }

    // Writes `saved` to computer.json. Saves run one at a time, from the snapshot to the
    // rename, so a later save never loses to an earlier one.
    std::expected<void, std::string> save(const Host& host) const;

    // The agent's view for one check, plan or run: the saved rules with this run's `skip`,
    // the application's own folders added to `never`, and the owner's limits.
    std::expected<tc_agent::desk::Desk, std::string> desk(const Host& host) const;

    bool operator==(const Station& other) const { return shared_ == other.shared_; }

private:
    struct Shared {
        std::mutex mutex;
        bool poisoned = false;
        Inner inner;
        std::atomic<std::uint64_t> generation{0};
        std::mutex save_order;
    };
    std::shared_ptr<Shared> shared_;
};

// The path of computer.json in the data folder, or the framework's text when it has none.
std::expected<std::filesystem::path, std::string> file(const Host& host);

// Reads computer.json at start-up into the Station; messages go to standard error. A file
// that is there but cannot be read (not a regular file, not readable, not UTF-8, not a
// record) leaves the empty state and is kept aside by the next save.
// Gives true when a link was read (the caller starts the poll loop).
bool load(const Host& host, const Station& station);

}  // namespace tallowcreek_desktop_lib::desk
