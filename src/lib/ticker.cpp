#include "tallowcreek_desktop_lib/ticker.hpp"

#include "tallowcreek_desktop_lib/shell.hpp"
#include "tc_agent/util/json_words.hpp"

namespace tallowcreek_desktop_lib {

namespace {

using tc_agent::json_words::invalid_type;

constexpr std::string_view ticket_type = "struct TickerTicket";
constexpr std::size_t numbers_shown = 4;

std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& ticket,
                                                                     const char* key) {
    if (!ticket.contains(key)) return std::optional<std::string>{};
    const nlohmann::json& value = ticket.at(key);
    if (value.is_null()) return std::optional<std::string>{};
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return std::optional<std::string>(value.get<std::string>());
}

std::string fill(std::string_view template_text, std::string_view value) {
    std::string out(template_text);
    out.replace(out.find("{}"), 2, value);
    return out;
}

}  // namespace

std::expected<std::vector<TickerTicket>, std::string> decode_tickets(const nlohmann::json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<TickerTicket> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_object()) return std::unexpected(invalid_type(item, ticket_type));
        if (!item.contains("number")) return std::unexpected("missing field `number`");
        const nlohmann::json& number = item.at("number");
        if (!number.is_string()) return std::unexpected(invalid_type(number, "a string"));
        auto customer = optional_text(item, "customer");
        if (!customer) return std::unexpected(customer.error());
        auto status = optional_text(item, "status");
        if (!status) return std::unexpected(status.error());
        out.push_back({number.get<std::string>(), std::move(*customer), std::move(*status)});
    }
    return out;
}

std::optional<NotificationText> new_tickets_text(const std::vector<TickerTicket>& tickets) {
    if (tickets.empty()) return std::nullopt;
    if (tickets.size() == 1) {
        const auto& ticket = tickets.front();
        std::string body;
        bool first = true;
        for (const auto* part : {&ticket.customer, &ticket.status}) {
            if (!*part) continue;
            if (!first) body += " \u00B7 ";
            body += **part;
            first = false;
        }
        return NotificationText{"New ticket " + ticket.number, body};
    }
    std::string body;
    for (std::size_t i = 0; i < tickets.size() && i < numbers_shown; ++i) {
        if (i > 0) body += ", ";
        body += tickets[i].number;
    }
    return NotificationText{std::to_string(tickets.size()) + " new tickets on the Ticker", body};
}

NotificationText signed_out_text() {
    return {fill("Signed out of {}", product_name),
            fill("New-ticket alerts are paused. Open {} and sign in to turn them back on.", product_name)};
}

}  // namespace tallowcreek_desktop_lib
