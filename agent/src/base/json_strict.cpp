#include "tc_agent/util/json_strict.hpp"

#include <optional>
#include <unordered_map>
#include <vector>

#include "tc_agent/util/utf8.hpp"

namespace tc_agent::util {
namespace {

using ordered = nlohmann::ordered_json;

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
JsonError located(std::string description, std::string_view text, std::size_t offset) {
    JsonError error{std::move(description), 1, 1};
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++error.line;
            error.column = 1;
        } else {
            ++error.column;
        }
    }
    return error;
}

// nlohmann's messages carry a prefix and the text it last read; keep only its own words.
std::string describe(const std::string& what_text) {
    std::string what = what_text;
    if (auto colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
    if (auto last = what.find("; last read"); last != std::string::npos) what = what.substr(0, last);
    return what;
}

// Where nesting first goes past `max_depth`, found on the text itself so that nothing is
// built from an answer that would later take a recursion per level to copy or print.
std::optional<std::size_t> too_deep_at(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > max_depth) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

std::string pointer_token(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// Builds the document straight into member lists, so a large object costs one lookup per
// member rather than a search of all the members before it.
class Builder {
public:
    explicit Builder(bool refuse_repeats) : refuse_repeats_(refuse_repeats) {}

    bool null() { return value(ordered(nullptr)); }
    bool boolean(bool value) { return this->value(ordered(value)); }
    bool number_integer(ordered::number_integer_t value) { return this->value(ordered(value)); }
    bool number_unsigned(ordered::number_unsigned_t value) { return this->value(ordered(value)); }
    bool number_float(ordered::number_float_t value, const ordered::string_t&) { return this->value(ordered(value)); }
    bool string(ordered::string_t& value) { return this->value(ordered(std::move(value))); }
    bool binary(ordered::binary_t& value) { return this->value(ordered::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(ordered::object()); }
    bool start_array(std::size_t) { return open(ordered::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(ordered::string_t& name) {
        Frame& frame = open_.back();
        if (counted_ && name == *counted_) ++count_;
        frame.repeat = place_of(frame, name);
        if (frame.repeat) {
            if (refuse_repeats_) {
                repeated_name_ = name;
                return false;
            }
            repeated_.push_back(pointer_here() + "/" + pointer_token(name));
        }
        frame.key = std::move(name);
        return true;
    }

    // Counts the keys spelt `name` as it reads, to tell which of them was the repeat.
    void count(const std::string& name) { counted_ = name; }
    std::size_t counted() const { return count_; }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        error_ = std::make_pair(position, describe(error.what()));
        return false;
    }

    ordered take() { return std::move(root_); }
    std::vector<std::string> take_repeated() { return std::move(repeated_); }
    const std::optional<std::string>& repeated_name() const { return repeated_name_; }
    const std::optional<std::pair<std::size_t, std::string>>& error() const { return error_; }

private:
    struct Frame {
        ordered* value;
        std::unordered_map<std::string, std::size_t> names;  // member name to its place, once there are many
        std::string key;                                   // of the member being read
        std::optional<std::size_t> repeat;                 // its earlier place when it repeats
    };

    // Where an object already has a member of this name. A few members are searched; past
    // that they are indexed, so a large object still costs one lookup per member.
    static std::optional<std::size_t> place_of(Frame& frame, const std::string& name) {
        static constexpr std::size_t searched = 16;
        const auto& members = frame.value->get_ref<const ordered::object_t&>();
        if (members.size() < searched) {
            for (std::size_t i = 0; i < members.size(); ++i)
                if ((members.begin() + static_cast<std::ptrdiff_t>(i))->first == name) return i;
            return std::nullopt;
        }
        if (frame.names.empty())
            for (std::size_t i = 0; i < members.size(); ++i)
                frame.names.emplace((members.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
        auto [found, fresh] = frame.names.try_emplace(name, members.size());
        if (fresh) return std::nullopt;
        return found->second;
    }

    bool value(ordered scalar) {
        put(std::move(scalar));
        return true;
    }

    // Places the value being read; a repeated name overwrites the earlier member.
    ordered* put(ordered value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& frame = open_.back();
        if (frame.value->is_array()) {
            auto& items = frame.value->get_ref<ordered::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        auto& members = frame.value->get_ref<ordered::object_t&>();
        if (frame.repeat) {
            auto& slot = (members.begin() + static_cast<std::ptrdiff_t>(*frame.repeat))->second;
            slot = std::move(value);
            return &slot;
        }
        // Straight onto the list: the name is known to be new, so no search is needed.
        members.Container::emplace_back(frame.key, std::move(value));
        return &members.back().second;
    }

    bool open(ordered container) {
        ordered* placed = put(std::move(container));
        open_.push_back(Frame{placed, {}, {}, std::nullopt});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    std::string pointer_here() const {
        std::string out;
        for (std::size_t i = 0; i + 1 < open_.size(); ++i) {
            const Frame& frame = open_[i];
            out += '/';
            out += frame.value->is_array() ? std::to_string(frame.value->size() - 1) : pointer_token(frame.key);
        }
        return out;
    }

    bool refuse_repeats_;
    ordered root_;
    std::vector<Frame> open_;
    std::vector<std::string> repeated_;                   // JSON pointers of repeated members
    std::optional<std::string> counted_;
    std::size_t count_ = 0;
    std::optional<std::string> repeated_name_;
    std::optional<std::pair<std::size_t, std::string>> error_;
};

struct Built {
    ordered value;
    std::vector<std::string> repeated;
};

std::expected<Built, JsonError> build(std::string_view text, bool refuse_repeats) {
    if (auto bad = first_invalid_utf8(text); bad != std::string_view::npos)
        return std::unexpected(located("invalid unicode code point", text, bad));
    Builder builder(refuse_repeats);
    bool whole = ordered::sax_parse(text.begin(), text.end(), &builder);
    if (builder.repeated_name()) {
        // The reader cannot tell where it stands, so read again up to the repeat, counting
        // the keys of that name, and find the last of them in the text.
        const std::string name = *builder.repeated_name();
        Builder counter(true);
        counter.count(name);
        (void)ordered::sax_parse(text.begin(), text.end(), &counter);
        return std::unexpected(located("duplicate field `" + name + "`", text,
                                       key_end(text, ordered(name).dump(), counter.counted() - 1)));
    }
    if (builder.error()) {
        auto [position, words] = *builder.error();
        return std::unexpected(located(words, text, position == 0 ? 0 : position - 1));
    }
    if (!whole) return std::unexpected(located("unexpected end of input", text, text.size()));
    return Built{builder.take(), builder.take_repeated()};
}

}  // namespace

std::string JsonError::message() const {
    return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<ordered, JsonError> parse_strict(std::string_view text) {
    auto built = build(text, true);
    if (!built) return std::unexpected(built.error());
    return std::move(built->value);
}

std::expected<Bounded, JsonError> parse_bounded(std::string_view text, std::size_t max_depth) {
    if (auto at = too_deep_at(text, max_depth))
        return std::unexpected(located("nested more than " + std::to_string(max_depth) + " deep", text, *at));
    auto built = build(text, false);
    if (!built) return std::unexpected(built.error());
    return Bounded{std::move(built->value), std::move(built->repeated)};
}

bool Bounded::repeats_within(std::string_view pointer) const {
    for (const auto& at : repeated)
        if (at.starts_with(pointer) && (at.size() == pointer.size() || at[pointer.size()] == '/')) return true;
    return false;
}

}  // namespace tc_agent::util
