#include <optional>
#include <vector>

#include "tc_agent/audit/entry.hpp"
#include "tc_agent/util/json_strict.hpp"

namespace tc_agent::audit {
namespace {

using ordered = nlohmann::ordered_json;

constexpr const char* field_names[] = {"seq", "at_ms", "device", "kind", "data", "prev", "hash"};
constexpr std::size_t field_count = 7;
// As deep as the quick reader of a log goes; nothing the log is given comes near it.
constexpr std::size_t max_depth = 1024;

// Where each top-level member value (or array element) of a line that already parsed
// stands, so an error can say where it is. Only ever asked once a line has failed.
struct Layout {
    std::vector<std::size_t> start;
    std::vector<std::size_t> last;  // offset of each value's last byte
    std::size_t close = 0;          // offset of the closing bracket, or of the value's last byte
};

std::size_t skip_white(std::string_view text, std::size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    return i;
}

std::size_t skip_string(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

std::size_t skip_value(std::string_view text, std::size_t i) {
    if (i >= text.size()) return i;
    if (text[i] == '"') return skip_string(text, i);
    if (text[i] == '{' || text[i] == '[') {
        int depth = 0;
        while (i < text.size()) {
            char c = text[i];
            if (c == '"') {
                i = skip_string(text, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
        return i;
    }
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && text[i] != ' ' &&
           text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
        ++i;
    return i;
}

Layout layout_of(std::string_view text) {
    Layout layout;
    std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    i = skip_white(text, i);
    if (i >= text.size()) return layout;
    if (text[i] != '{' && text[i] != '[') {
        layout.close = skip_value(text, i) - 1;
        return layout;
    }
    bool object = text[i] == '{';
    ++i;
    while (true) {
        i = skip_white(text, i);
        if (i >= text.size() || text[i] == '}' || text[i] == ']') break;
        if (object) {
            i = skip_white(text, skip_string(text, i));
            i = skip_white(text, i + 1);  // past ':'
        }
        layout.start.push_back(i);
        i = skip_value(text, i);
        layout.last.push_back(i - 1);
        i = skip_white(text, i);
        if (i < text.size() && text[i] == ',') ++i;
    }
    layout.close = i;
    return layout;
}

std::string at_column(std::string description, std::size_t offset) {
    return std::move(description) + " at line 1 column " + std::to_string(offset + 1);
}

// What was found, in the words of the messages; string contents are never quoted, as
// they may hold what the log is about.
std::string found(const ordered& value) {
    switch (value.type()) {
    case ordered::value_t::null: return "null";
    case ordered::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case ordered::value_t::number_integer:
    case ordered::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case ordered::value_t::number_float: return "floating point `" + value.dump() + "`";
    case ordered::value_t::string: return "a string";
    case ordered::value_t::array: return "a sequence";
    case ordered::value_t::object: return "a map";
    default: return "a value";
    }
}

// Checks `value` against field `index` and stores it; gives the problem's description.
std::optional<std::string> take(Entry& entry, std::size_t index, const ordered& value) {
    auto number = [&](std::uint64_t& into) -> std::optional<std::string> {
        if (value.is_number_unsigned()) {
            into = value.get<std::uint64_t>();
            return std::nullopt;
        }
        if (value.is_number_integer()) return "invalid value: " + found(value) + ", expected u64";
        return "invalid type: " + found(value) + ", expected u64";
    };
    auto text = [&](std::string& into) -> std::optional<std::string> {
        if (!value.is_string()) return "invalid type: " + found(value) + ", expected a string";
        into = value.get<std::string>();
        return std::nullopt;
    };
    switch (index) {
    case 0: return number(entry.seq);
    case 1: return number(entry.at_ms);
    case 2: return text(entry.device);
    case 3: return text(entry.kind);
    case 4: entry.data = nlohmann::json(value); return std::nullopt;
    case 5: return text(entry.prev);
    default: return text(entry.hash);
    }
}

std::optional<std::size_t> field_index(const std::string& key) {
    for (std::size_t i = 0; i < field_count; ++i)
        if (key == field_names[i]) return i;
    return std::nullopt;
}

std::expected<Entry, std::string> from_object(std::string_view line, const ordered& object) {
    Entry entry;
    bool seen[field_count] = {};
    std::size_t position = 0;
    for (auto it = object.begin(); it != object.end(); ++it, ++position) {
        auto index = field_index(it.key());
        if (!index) continue;
        seen[*index] = true;
        if (auto problem = take(entry, *index, it.value()))
            return std::unexpected(at_column(*problem, layout_of(line).last.at(position)));
    }
    for (std::size_t i = 0; i < field_count; ++i)
        if (!seen[i])
            return std::unexpected(
                at_column(std::string("missing field `") + field_names[i] + "`", layout_of(line).close));
    return entry;
}

std::expected<Entry, std::string> from_array(std::string_view line, const ordered& array) {
    Entry entry;
    for (std::size_t i = 0; i < array.size() && i < field_count; ++i)
        if (auto problem = take(entry, i, array[i]))
            return std::unexpected(at_column(*problem, layout_of(line).last.at(i)));
    if (array.size() < field_count)
        return std::unexpected(at_column("invalid length " + std::to_string(array.size()) +
                                              ", expected struct Entry with 7 elements",
                                          layout_of(line).close));
    if (array.size() > field_count)
        return std::unexpected(at_column("trailing characters", layout_of(line).start.at(field_count)));
    return entry;
}

// Offset of the first bracket that opens a level deeper than the log ever nests, or npos.
// A damaged line of endless brackets must not exhaust the stack of the code that walks it.
std::size_t too_deep(std::string_view text) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            i = skip_string(text, i) - 1;
        } else if (c == '{' || c == '[') {
            if (++depth > max_depth) return i;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::expected<Entry, std::string> read_line(std::string_view line) {
    if (auto at = too_deep(line); at != std::string_view::npos)
        return std::unexpected(at_column("nesting deeper than " + std::to_string(max_depth) + " levels", at));
    auto parsed = util::parse_strict(line);
    if (!parsed) return std::unexpected(parsed.error().message());
    if (parsed->is_object()) return from_object(line, *parsed);
    if (parsed->is_array()) return from_array(line, *parsed);
    return std::unexpected(at_column("invalid type: " + found(*parsed) + ", expected struct Entry",
                                     layout_of(line).close));
}

}  // namespace tc_agent::audit
