#include "tc_agent/util/json_strict.hpp"

#include <map>
#include <set>
#include <vector>

#include "tc_agent/util/utf8.hpp"

namespace tc_agent::util {
namespace {

using ordered = nlohmann::ordered_json;

struct Duplicate {
    std::string name;
    std::size_t seen = 0;  // how often the name stood as a key before, anywhere in the text
};

// Offset just past the `nth` (0-based) place where `quoted` stands as a member name.
std::size_t key_end(std::string_view text, const std::string& quoted, std::size_t nth) {
    for (std::size_t at = text.find(quoted); at != std::string_view::npos; at = text.find(quoted, at + 1)) {
        if (at > 0 && text[at - 1] == '\\') continue;
        std::size_t after = at + quoted.size();
        std::size_t k = after;
        while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\n' || text[k] == '\r')) ++k;
        if (k >= text.size() || text[k] != ':') continue;
        if (nth-- == 0) return after;
    }
    return text.size();
}

// Line and column of a byte offset, the way a person counts them.
void locate(std::string_view text, std::size_t offset, std::size_t& line, std::size_t& column) {
    line = 1;
    column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
}

// nlohmann's messages carry a prefix and the text it last read; keep only its own words.
std::string describe(const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    if (auto colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
    if (auto last = what.find("; last read"); last != std::string::npos) what = what.substr(0, last);
    return what;
}

}  // namespace

std::string JsonError::message() const {
    return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<ordered, JsonError> parse_strict(std::string_view text) {
    if (auto bad = first_invalid_utf8(text); bad != std::string_view::npos) {
        JsonError error{"invalid unicode code point", 0, 0};
        locate(text, bad, error.line, error.column);
        return std::unexpected(error);
    }
    std::vector<std::set<std::string>> open;
    std::map<std::string, std::size_t> seen;
    auto check = [&](int, ordered::parse_event_t event, ordered& parsed) {
        switch (event) {
        case ordered::parse_event_t::object_start: open.emplace_back(); break;
        case ordered::parse_event_t::object_end: open.pop_back(); break;
        case ordered::parse_event_t::key: {
            auto name = parsed.get<std::string>();
            if (!open.back().insert(name).second) throw Duplicate{name, seen[name]};
            ++seen[name];
            break;
        }
        default: break;
        }
        return true;
    };
    try {
        return ordered::parse(text.begin(), text.end(), check);
    } catch (const Duplicate& d) {
        // The callback cannot tell where it stands, so find the repeated key in the text.
        JsonError error{"duplicate field `" + d.name + "`", 0, 0};
        locate(text, key_end(text, ordered(d.name).dump(), d.seen), error.line, error.column);
        return std::unexpected(error);
    } catch (const nlohmann::json::parse_error& e) {
        JsonError error{describe(e), 0, 0};
        locate(text, e.byte == 0 ? 0 : e.byte - 1, error.line, error.column);
        return std::unexpected(error);
    }
}

}  // namespace tc_agent::util
