#include "tallowcreek_desktop_lib/desk/link.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tallowcreek_desktop_lib/computer/audit.hpp"
#include "tallowcreek_desktop_lib/desk/ask_commands.hpp"
#include "tallowcreek_desktop_lib/desk/keyring.hpp"
#include "tallowcreek_desktop_lib/desk/web.hpp"
#include "tallowcreek_desktop_lib/desk/work.hpp"
#include "tc_agent/util/sha256.hpp"

namespace tallowcreek_desktop_lib::desk {
namespace {

constexpr std::string_view start_again = "Start linking again.";
constexpr std::string_view not_accepted = "MIRELAN did not accept this computer. Start linking again.";
constexpr std::string_view computer_window = "computer";
constexpr std::string_view version = "0.2.1";
// The system word the service expects for this desktop's kind of computer.
constexpr std::string_view os_word = "mac";

std::string text_member(const nlohmann::ordered_json& body, const char* name) {
    auto found = body.find(name);
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void drop_at_service(const Host& host, const Link& link, const platform::http::Client& client) {
    (void)client.send(request("DELETE", link.base + "/api/computer/me", link.key));
    if (host.keyring) host.keyring->remove(link);
}

}  // namespace

std::expected<std::string, std::string> make_key() {
    unsigned char bytes[32];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        std::size_t ask = std::min<std::size_t>(256, sizeof bytes - filled);
        if (::getentropy(bytes + filled, ask) != 0)
            return std::unexpected("This computer can't make a key: " + std::string(std::strerror(errno)));
        filled += ask;
    }
    char encoded[64];
    sodium_bin2base64(encoded, sizeof encoded, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(bytes, sizeof bytes);
    return std::string(key_prefix) + encoded;
}

std::string key_hash(std::string_view key) { return tc_agent::util::sha256_hex(key); }

Answer desk_link(const Host& host, const Station& station, std::string_view page_url) {
    auto from = origin(host, page_url);
    if (!from) return std::unexpected(from.error());
    auto key = make_key();
    if (!key) return std::unexpected(key.error());
    std::string digest = key_hash(*key);
    auto stored = station.with([&](Inner& inner) { inner.pending = Pending{*from, std::move(*key)}; });
    if (!stored) return std::unexpected(stored.error());
    return nlohmann::json{{"key_hash", digest}, {"name", computer_name()}, {"os", os_word}, {"version", version}};
}

Answer desk_linked(const Host& host, const Station& station, std::string_view page_url) {
    auto from = origin(host, page_url);
    if (!from) return std::unexpected(from.error());
    auto pending = station.with([](Inner& inner) {
        auto taken = std::move(inner.pending);
        inner.pending.reset();
        return taken;
    });
    if (!pending) return std::unexpected(pending.error());
    if (!*pending || (*pending)->origin != *from) return std::unexpected(std::string(start_again));
    const std::string key = (*pending)->key;

    auto client = web(host);
    if (!client) return std::unexpected(client.error());
    auto proved = client->send(request("GET", *from + "/api/computer/me", key));
    if (!proved) return std::unexpected(offline(proved.error()));
    if (!proved->ok()) return std::unexpected(std::string(not_accepted));
    auto body = read_answer(proved->body);
    if (!body) return std::unexpected(offline(body.error()));
    auto limits = limits_of(*body);
    if (!limits) return std::unexpected(std::string(went_wrong));
    Link link{*from, text_member(body->value, "id"), text_member(body->value, "name"), key};

    auto old = station.with([&](Inner& inner) {
        auto before = std::move(inner.saved.link);
        // A loop still polling for the old link must not act on what it hears next.
        station.generation().fetch_add(1);
        inner.saved = Saved{link, {}, false};
        inner.carried.clear();
        inner.skip = false;
        inner.limits = *limits;
        inner.trouble.clear();
        return before;
    });
    if (!old) return std::unexpected(old.error());

    if (*old && !(**old == link)) {
        auto old_client = web(host);
        if (!old_client) return std::unexpected(old_client.error());
        drop_at_service(host, **old, *old_client);
    }
    if (auto saved = station.save(host); !saved) return std::unexpected(saved.error());
    if (auto logged = computer::audit(host, "computer_linked", {{"as", link.name}}); !logged)
        return std::unexpected(logged.error());
    work(host, station);
    return nullptr;
}

Answer desk_unlink(const Host& host, const Station& station) {
    auto taken = station.with([](Inner& inner) {
        auto link = std::move(inner.saved.link);
        inner.saved.link.reset();
        return link;
    });
    if (!taken) return std::unexpected(taken.error());
    if (*taken) {
        auto client = web(host);
        if (!client) return std::unexpected(client.error());
        drop_at_service(host, **taken, *client);
    }
    if (auto forgot = forget(host, station); !forgot) return std::unexpected(forgot.error());
    if (host.close_window) host.close_window(computer_window);
    return nullptr;
}

std::expected<void, std::string> forget(const Host& host, const Station& station, std::optional<ForgetOnly> only) {
    if (!only) station.generation().fetch_add(1);
    auto ended = station.with([&](Inner& inner) -> std::optional<std::optional<Link>> {
        if (only) {
            // A loop that heard 401 for a key that is no longer saved has nothing to end.
            bool current = station.generation().load() == only->generation && inner.saved.link &&
                           inner.saved.link->key == only->key;
            if (!current) return std::nullopt;
            station.generation().fetch_add(1);
        }
        auto link = std::move(inner.saved.link);
        inner.saved = Saved{};
        inner.carried.clear();
        inner.skip = false;
        inner.limits = tc_agent::desk::Limits{};
        return link;
    });
    if (!ended) return std::unexpected(ended.error());
    if (!*ended) return {};
    if (**ended && host.keyring) host.keyring->remove(***ended);

    // Any question still open is answered "gone" and its window goes.
    settle(host, station, std::nullopt, "gone");

    if (auto saved = station.save(host); !saved) return std::unexpected(saved.error());
    return computer::audit(host, "computer_unlinked", nlohmann::json::object());
}

}  // namespace tallowcreek_desktop_lib::desk
