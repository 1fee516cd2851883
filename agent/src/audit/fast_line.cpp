#include "audit/fast_line.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "audit/text.hpp"

namespace tc_agent::audit {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// The canonical text straight from the parsed line, without building a JSON value:
// the same bytes `canonical` writes for the value the line holds.
bool append_canonical(element value, std::string& out) {
    switch (value.type()) {
    case element_type::OBJECT: {
        std::vector<std::pair<std::string_view, element>> members;
        for (auto member : simdjson::dom::object(value)) members.emplace_back(member.key, member.value);
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        out.push_back('{');
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) {
                if (members[i].first == members[i - 1].first) return false;
                out.push_back(',');
            }
            append_string(members[i].first, out);
            out.push_back(':');
            if (!append_canonical(members[i].second, out)) return false;
        }
        out.push_back('}');
        return true;
    }
    case element_type::ARRAY: {
        out.push_back('[');
        bool first = true;
        for (auto item : simdjson::dom::array(value)) {
            if (!first) out.push_back(',');
            first = false;
            if (!append_canonical(item, out)) return false;
        }
        out.push_back(']');
        return true;
    }
    case element_type::INT64: append_signed(std::int64_t(value), out); return true;
    case element_type::UINT64: append_unsigned(std::uint64_t(value), out); return true;
    case element_type::DOUBLE: append_double(double(value), out); return true;
    case element_type::STRING: append_string(std::string_view(value), out); return true;
    case element_type::BOOL: out += bool(value) ? "true" : "false"; return true;
    case element_type::NULL_VALUE: out += "null"; return true;
    }
    return false;
}

bool unsigned_of(element value, std::uint64_t& into) {
    if (value.type() == element_type::UINT64) {
        into = std::uint64_t(value);
        return true;
    }
    if (value.type() != element_type::INT64 || std::int64_t(value) < 0) return false;
    into = static_cast<std::uint64_t>(std::int64_t(value));
    return true;
}

bool text_of(element value, std::string_view& into) {
    if (value.type() != element_type::STRING) return false;
    into = std::string_view(value);
    return true;
}

constexpr std::string_view field_names[] = {"seq", "at_ms", "device", "kind", "data", "prev", "hash"};

}  // namespace

bool continues_chain(simdjson::dom::parser& parser, std::string_view line, std::uint64_t seq, std::string_view prev,
                     std::string& hash) {
    element doc;
    if (parser.parse(line.data(), line.size()).get(doc) != simdjson::SUCCESS) return false;
    element fields[7];
    if (doc.type() == element_type::OBJECT) {
        bool seen[7] = {};
        for (auto member : simdjson::dom::object(doc)) {
            auto at = std::find(std::begin(field_names), std::end(field_names), member.key);
            if (at == std::end(field_names)) return false;
            auto index = static_cast<std::size_t>(at - std::begin(field_names));
            if (seen[index]) return false;
            seen[index] = true;
            fields[index] = member.value;
        }
        if (std::find(std::begin(seen), std::end(seen), false) != std::end(seen)) return false;
    } else if (doc.type() == element_type::ARRAY) {
        std::size_t index = 0;
        for (auto item : simdjson::dom::array(doc)) {
            if (index == 7) return false;
            fields[index++] = item;
        }
        if (index != 7) return false;
    } else {
        return false;
    }

    std::uint64_t line_seq = 0;
    std::uint64_t at_ms = 0;
    std::string_view device, kind, line_prev, line_hash;
    if (!unsigned_of(fields[0], line_seq) || line_seq != seq) return false;
    if (!unsigned_of(fields[1], at_ms)) return false;
    if (!text_of(fields[2], device) || !text_of(fields[3], kind)) return false;
    if (!text_of(fields[5], line_prev) || line_prev != prev) return false;
    if (!text_of(fields[6], line_hash)) return false;
    std::string data_text;
    data_text.reserve(line.size());
    if (!append_canonical(fields[4], data_text)) return false;
    auto computed = hash_of_parts(line_seq, at_ms, device, kind, data_text, line_prev);
    if (computed != line_hash) return false;
    hash = std::move(computed);
    return true;
}

}  // namespace tc_agent::audit
