#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tallowcreek_desktop_lib {

// One new ticket as the page script reports it.
struct TickerTicket {
    std::string number;
    std::optional<std::string> customer;
    std::optional<std::string> status;
};

struct NotificationText {
    std::string title;
    std::string body;
    bool operator==(const NotificationText&) const = default;
};

// Reads the "tickets" argument; the error is the JSON reader's message.
std::expected<std::vector<TickerTicket>, std::string> decode_tickets(const nlohmann::json& value);

// The notification for new tickets; nothing for an empty list.
std::optional<NotificationText> new_tickets_text(const std::vector<TickerTicket>& tickets);

NotificationText signed_out_text();

}  // namespace tallowcreek_desktop_lib
