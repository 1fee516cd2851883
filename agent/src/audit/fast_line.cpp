#include "audit/fast_line.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "audit/text.hpp"
#include "tc_agent/util/sha256.hpp"

namespace tc_agent::audit {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// What one line's check writes, kept from line to line so that a long log is read
// without a fresh allocation for every entry.
constexpr std::size_t kKeptRoom = 64 * 1024;

struct Scratch {
    std::string data, text;
    std::vector<std::pair<std::string_view, element>> members;  // of every object being written
};

// The canonical text straight from the parsed line, without building a JSON value:
// the same bytes `canonical` writes for the value the line holds. The parser has
// checked that the line is valid UTF-8, so its strings are written without looking again.
bool append_canonical(element value, Scratch& scratch) {
    std::string& out = scratch.data;
    switch (value.type()) {
    case element_type::OBJECT: {
        auto& members = scratch.members;
        const std::size_t from = members.size();
        for (auto member : simdjson::dom::object(value)) members.emplace_back(member.key, member.value);
        const std::size_t to = members.size();
        std::sort(members.begin() + static_cast<std::ptrdiff_t>(from), members.begin() + static_cast<std::ptrdiff_t>(to),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        out.push_back('{');
        // By place rather than by reference: a nested object adds its members behind
        // these, and takes them away again before it returns.
        for (std::size_t i = from; i < to; ++i) {
            if (i > from) {
                if (members[i].first == members[i - 1].first) return false;
                out.push_back(',');
            }
            append_valid_string(members[i].first, out);
            out.push_back(':');
            if (!append_canonical(members[i].second, scratch)) return false;
        }
        members.resize(from);
        out.push_back('}');
        return true;
    }
    case element_type::ARRAY: {
        out.push_back('[');
        bool first = true;
        for (auto item : simdjson::dom::array(value)) {
            if (!first) out.push_back(',');
            first = false;
            if (!append_canonical(item, scratch)) return false;
        }
        out.push_back(']');
        return true;
    }
    case element_type::INT64: append_signed(std::int64_t(value), out); return true;
    case element_type::UINT64: append_unsigned(std::uint64_t(value), out); return true;
    case element_type::DOUBLE: append_double(double(value), out); return true;
    case element_type::STRING: append_valid_string(std::string_view(value), out); return true;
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
    thread_local Scratch scratch;
    scratch.data.clear();
    scratch.members.clear();
    if (!append_canonical(fields[4], scratch)) return false;
    hashed_text(line_seq, at_ms, device, kind, scratch.data, line_prev, scratch.text);
    auto computed = util::sha256_hex(scratch.text);
    // An unusually long line does not keep its room for the rest of the thread's life.
    if (scratch.data.capacity() > kKeptRoom) scratch = Scratch{};
    if (computed != line_hash) return false;
    hash = std::move(computed);
    return true;
}

}  // namespace tc_agent::audit
