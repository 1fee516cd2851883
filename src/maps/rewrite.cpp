#include "tallowcreek_desktop_lib/maps/rewrite.hpp"

#include "tallowcreek_desktop_lib/maps/form.hpp"

#include "tc_agent/util/unicode.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace tallowcreek_desktop_lib::maps {

namespace {

using tc_agent::util::trim_white;

std::string_view strip_prefix(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(at, start);
        pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return pieces;
        start = end + 1;
    }
}

// A decimal number as people write one: an optional sign, digits, a point, an exponent.
std::optional<double> decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || (text.size() > 1 && text[0] == '-' && text[1] == '+')) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct Route {
    std::optional<std::string> source;
    std::vector<std::string> waypoints;
    std::string destination;
};

Url apple(std::string_view path, const std::vector<std::pair<std::string_view, std::string>>& pairs) {
    Url out;
    out.scheme = "https";
    out.host = std::string(apple_host);
    out.path = std::string(path);
    std::string query;
    for (const auto& [key, value] : pairs) {
        if (!query.empty()) query += '&';
        query += form_encode(key);
        query += '=';
        query += form_encode(value);
    }
    out.query = query;
    out.text = "https://" + std::string(apple_host) + out.path + "?" + query;
    return out;
}

Url directions(const Route& route, const Url& google) {
    std::vector<std::pair<std::string_view, std::string>> pairs;
    if (route.source) pairs.emplace_back("source", *route.source);
    for (const auto& waypoint : route.waypoints) pairs.emplace_back("waypoint", waypoint);
    pairs.emplace_back("destination", route.destination);
    pairs.emplace_back("mode", std::string(apple_mode(param(google, "travelmode"))));
    return apple("/directions", pairs);
}

std::optional<Route> route_from_parameters(const Url& url) {
    Route route;
    if (auto waypoints = param(url, "waypoints")) {
        for (const auto piece : split(*waypoints, '|')) {
            const auto trimmed = trim_white(piece);
            if (!trimmed.empty()) route.waypoints.emplace_back(trimmed);
        }
    }
    route.source = param(url, "origin");
    auto destination = param(url, "destination");
    if (!destination) return std::nullopt;
    route.destination = std::move(*destination);
    return route;
}

std::optional<Route> route_from_segments(std::string_view rest) {
    std::vector<std::string> stops;
    for (const auto segment : split(rest, '/')) {
        // Map positions ("@lat,lng,zoom") and Google's encoded view state are not stops.
        if (segment.empty() || segment.starts_with('@') || segment.starts_with("data=")) continue;
        stops.push_back(percent_decode(segment));
    }
    if (stops.empty()) return std::nullopt;
    Route route;
    route.destination = std::move(stops.back());
    if (stops.size() >= 2) {
        route.source = std::move(stops.front());
        for (std::size_t i = 1; i + 1 < stops.size(); ++i) route.waypoints.push_back(std::move(stops[i]));
    }
    return route;
}

std::optional<std::string> place_text(const Url& url, std::string_view path) {
    if (auto text = param(url, "query")) return text;
    if (auto text = param(url, "q")) return text;
    constexpr std::string_view place = "/maps/place/";
    if (!path.starts_with(place)) return std::nullopt;
    auto name = path.substr(place.size());
    name = name.substr(0, name.find('/'));
    auto decoded = percent_decode(name);
    if (trim_white(decoded).empty()) return std::nullopt;
    return decoded;
}

// "lat,lng" within the earth's ranges, as the two trimmed texts joined by a comma.
std::optional<std::string> coordinate(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto lat_text = trim_white(text.substr(0, comma));
    const auto lng_text = trim_white(text.substr(comma + 1));
    const auto lat = decimal(lat_text);
    const auto lng = decimal(lng_text);
    if (!lat || !lng || !(std::fabs(*lat) <= 90) || !(std::fabs(*lng) <= 180)) return std::nullopt;
    return std::string(lat_text) + "," + std::string(lng_text);
}

}  // namespace

std::string_view apple_mode(const std::optional<std::string>& google_mode) {
    if (google_mode == "walking") return "walking";
    if (google_mode == "transit") return "transit";
    if (google_mode == "bicycling") return "cycling";
    return "driving";
}

bool is_google_maps(const Url& url) {
    const std::string_view host = url.host ? std::string_view(*url.host) : std::string_view();
    const std::string_view bare = host.starts_with("www.") ? host.substr(4) : strip_prefix(host, "maps.");
    if (!url.is_web()) return false;
    if (bare != google_com && bare != google_ca) return false;
    if (url.path == "/maps" || url.path.starts_with("/maps/")) return true;
    return host.starts_with("maps.");
}

std::optional<Url> google_to_apple(const Url& url) {
    std::string_view path = url.path;
    while (path.ends_with('/')) path.remove_suffix(1);

    if (path == "/maps/dir") {
        auto route = route_from_parameters(url);
        if (!route) return std::nullopt;
        return directions(*route, url);
    }
    constexpr std::string_view dir = "/maps/dir/";
    if (path.starts_with(dir)) {
        auto route = route_from_segments(path.substr(dir.size()));
        if (!route) return std::nullopt;
        return directions(*route, url);
    }
    auto text = place_text(url, path);
    if (!text) return std::nullopt;
    if (auto point = coordinate(*text)) return apple("/place", {{"coordinate", *point}});
    std::string query = std::move(*text);
    for (auto& c : query)
        if (c == '+') c = ' ';
    return apple("/search", {{"query", query}});
}

}  // namespace tallowcreek_desktop_lib::maps
