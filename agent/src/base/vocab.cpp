/*
 * Converts the permission types to JSON and back. Each enum has one `word` function that both the
 * writers and the readers use, so the two directions agree on spelling. Writers build ordered
 * objects, and those that carry paths can fail, since a path need not be valid UTF-8. Readers
 * check the JSON type first, then fill a struct member by member and return the first error as a
 * message. The `parse_` functions put a strict parse of the text in front of the matching reader.
 */
#include "tc_agent/desk/vocab.hpp"

#include "tc_agent/util/json_words.hpp"
#include "tc_agent/util/json_strict.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::desk {
namespace {

using ordered = nlohmann::ordered_json;
namespace words = json_words;

// `std::unexpected` converts to whichever `ReadResult` the caller returns, so one helper serves
// all the readers.
template <class T>
std::unexpected<std::string> fail(std::string message) {
    return std::unexpected(std::move(message));
}

ReadResult<std::string> read_string(const ordered& value) {
    if (!value.is_string()) return fail<std::string>(words::invalid_type(value, "a string"));
    return value.get<std::string>();
}

ReadResult<bool> read_bool(const ordered& value) {
    if (!value.is_boolean()) return fail<bool>(words::invalid_type(value, "a boolean"));
    return value.get<bool>();
}

// The first bad item ends the read: its error is passed on unchanged, without its position, and
// the items read so far are dropped.
template <class T, class Read>
ReadResult<std::vector<T>> read_list(const ordered& value, Read read) {
    if (!value.is_array()) return fail<std::vector<T>>(words::invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        auto one = read(item);
        if (!one) return std::unexpected(std::move(one.error()));
        out.push_back(std::move(*one));
    }
    return out;
}

// Checks only that the value is a string. An empty or relative path is accepted here, so a caller
// that needs an absolute one has to check that itself.
ReadResult<std::filesystem::path> read_path(const ordered& value) {
    auto text = read_string(value);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::filesystem::path(std::move(*text));
}

// A path JSON can carry: its text, when that is valid UTF-8.
std::expected<ordered, std::string> path_text(const std::filesystem::path& path, std::string_view field) {
    // The JSON library throws by default when it dumps a string that is not valid UTF-8. Checking
    // here turns that into an ordinary error that names the field.
    if (!util::is_valid_utf8(path.native()))
        return std::unexpected("the path in `" + std::string(field) + "` is not valid UTF-8");
    return ordered(path.native());
}

// Text that does not parse is reported before any member is looked at. `T` is deduced from the
// reader passed in, so the result type always matches it.
template <class T>
ReadResult<T> from_text(std::string_view text, ReadResult<T> (*read)(const ordered&)) {
    auto parsed = util::parse_strict(text);
    if (!parsed) return fail<T>(parsed.error().message());
    return read(*parsed);
}

}  // namespace

// These words are the stored form: `read_level` compares against them, so changing one makes JSON
// written earlier unreadable. The switch has no default, which lets the compiler warn about a
// level without a case; the last return is reached only by a value outside the enum.
std::string_view word(Level level) {
    switch (level) {
    case Level::look: return "look";
    case Level::change: return "change";
    case Level::full: return "full";
    }
    return "look";
}

std::string_view word(Kind kind) {
    switch (kind) {
    case Kind::look: return "look";
    case Kind::change: return "change";
    // The enumerator has an underscore because `delete` is a keyword; the JSON word has none.
    case Kind::delete_: return "delete";
    case Kind::run: return "run";
    }
    return "look";
}

// Text for people, which no reader here accepts: "Look only" is not a level in JSON, "look" is.
std::string_view display_name(Level level) {
    switch (level) {
    case Level::look: return "Look only";
    case Level::change: return "Look and change";
    case Level::full: return "Full access";
    }
    return "Look only";
}

ordered write_json(Level level) { return ordered(std::string(word(level))); }

// No level is written as null rather than left out, and `read_optional_level` turns null back into
// no level.
ordered write_json(std::optional<Level> level) { return level ? write_json(*level) : ordered(nullptr); }

ordered write_json(Kind kind) { return ordered(std::string(word(kind))); }

WriteResult write_json(const FolderGrant& grant) {
    auto root = path_text(grant.root, "root");
    if (!root) return std::unexpected(std::move(root.error()));
    ordered out = ordered::object();
    out["root"] = std::move(*root);
    out["level"] = write_json(grant.level);
    return out;
}

WriteResult write_json(const Always& always) {
    auto root = path_text(always.root, "root");
    if (!root) return std::unexpected(std::move(root.error()));
    ordered out = ordered::object();
    out["root"] = std::move(*root);
    out["kind"] = write_json(always.kind);
    // The member is written even without a command, as null. `read_always` takes null as no
    // command and does not require the member.
    out["command"] = always.command ? ordered(*always.command) : ordered(nullptr);
    return out;
}

// All or nothing: the first path that cannot be written ends the call with its error, and no
// partial object is returned. The three lists are built before the object, so a bad path in
// `folders` is reported ahead of one in `never`, and that ahead of one in `always`.
WriteResult write_json(const Rules& rules) {
    ordered folders = ordered::array();
    for (const auto& grant : rules.folders) {
        auto one = write_json(grant);
        if (!one) return one;
        folders.push_back(std::move(*one));
    }
    ordered never = ordered::array();
    for (const auto& path : rules.never) {
        auto one = path_text(path, "never");
        if (!one) return one;
        never.push_back(std::move(*one));
    }
    ordered always = ordered::array();
    for (const auto& answer : rules.always) {
        auto one = write_json(answer);
        if (!one) return one;
        always.push_back(std::move(*one));
    }
    // An ordered object keeps its members in the order they are added, so the order of these lines
    // is the order in the output.
    ordered out = ordered::object();
    out["folders"] = std::move(folders);
    out["whole"] = write_json(rules.whole);
    out["never"] = std::move(never);
    out["skip"] = rules.skip;
    out["always"] = std::move(always);
    return out;
}

// Holds no path, so unlike the writers for rules and grants it cannot fail and returns the value
// directly.
ordered write_json(const Limits& limits) {
    ordered out = ordered::object();
    out["level"] = write_json(limits.level);
    out["may_skip"] = limits.may_skip;
    out["whole"] = limits.whole;
    return out;
}

ReadResult<Level> read_level(const ordered& value) {
    if (!value.is_string()) return fail<Level>(words::invalid_type(value, "a string"));
    const auto& text = value.get_ref<const std::string&>();
    // The match is exact, case included: "Look" is refused. A new level has to be added to this
    // list as well as to `word`, or it could be written but not read back.
    for (Level level : {Level::look, Level::change, Level::full})
        if (text == word(level)) return level;
    // The accepted words are listed by hand for the message and must be kept in step with the loop
    // above.
    return fail<Level>(words::unknown_variant(text, {"look", "change", "full"}));
}

// Null is a valid answer here, not an error, so the result has two layers: the outer one says
// whether reading worked, the inner one whether there is a level.
ReadResult<std::optional<Level>> read_optional_level(const ordered& value) {
    if (value.is_null()) return std::optional<Level>();
    auto level = read_level(value);
    if (!level) return std::unexpected(std::move(level.error()));
    return std::optional<Level>(*level);
}

ReadResult<Kind> read_kind(const ordered& value) {
    if (!value.is_string()) return fail<Kind>(words::invalid_type(value, "a string"));
    const auto& text = value.get_ref<const std::string&>();
    // As with levels, a kind missing from this list would be written by `word` but refused on
    // reading.
    for (Kind kind : {Kind::look, Kind::change, Kind::delete_, Kind::run})
        if (text == word(kind)) return kind;
    return fail<Kind>(words::unknown_variant(text, {"look", "change", "delete", "run"}));
}

// Members are read in the order they stand, so the first bad one is the one reported;
// missing required members are reported after all present ones were read.
ReadResult<FolderGrant> read_folder_grant(const ordered& value) {
    if (!value.is_object()) return fail<FolderGrant>(words::invalid_type(value, "struct FolderGrant"));
    FolderGrant grant;
    bool has_root = false, has_level = false;
    // A member with another name is skipped without an error. Given {"level": "all"}, the unknown
    // word is reported and not the missing root, because the check for missing members comes after
    // the loop.
    for (const auto& [key, member] : value.items()) {
        if (key == "root") {
            auto root = read_path(member);
            if (!root) return std::unexpected(std::move(root.error()));
            grant.root = std::move(*root);
            has_root = true;
        } else if (key == "level") {
            auto level = read_level(member);
            if (!level) return std::unexpected(std::move(level.error()));
            grant.level = *level;
            has_level = true;
        }
    }
    // The flags are needed because a default `FolderGrant` cannot show whether a member was
    // present. For {} the root is the one reported.
    if (!has_root) return fail<FolderGrant>(words::missing_field("root"));
    if (!has_level) return fail<FolderGrant>(words::missing_field("level"));
    return grant;
}

ReadResult<Always> read_always(const ordered& value) {
    if (!value.is_object()) return fail<Always>(words::invalid_type(value, "struct Always"));
    Always always;
    bool has_root = false, has_kind = false;
    for (const auto& [key, member] : value.items()) {
        if (key == "root") {
            auto root = read_path(member);
            if (!root) return std::unexpected(std::move(root.error()));
            always.root = std::move(*root);
            has_root = true;
        } else if (key == "kind") {
            auto kind = read_kind(member);
            if (!kind) return std::unexpected(std::move(kind.error()));
            always.kind = *kind;
            has_kind = true;
        } else if (key == "command") {
            // Null has to be caught before `read_string`, which would refuse it as not a string.
            if (member.is_null()) {
                always.command.reset();
                continue;
            }
            auto command = read_string(member);
            if (!command) return std::unexpected(std::move(command.error()));
            always.command = std::move(*command);
        }
    }
    // Only these two are required; a missing `command` is accepted.
    if (!has_root) return fail<Always>(words::missing_field("root"));
    if (!has_kind) return fail<Always>(words::missing_field("kind"));
    return always;
}

// No member is required: {} gives a default `Rules`, and each absent member keeps its default.
// Nothing is returned from a partly read object, since one bad entry in a list fails the whole
// read.
ReadResult<Rules> read_rules(const ordered& value) {
    if (!value.is_object()) return fail<Rules>(words::invalid_type(value, "struct Rules"));
    Rules rules;
    for (const auto& [key, member] : value.items()) {
        if (key == "folders") {
            auto folders = read_list<FolderGrant>(member, read_folder_grant);
            if (!folders) return std::unexpected(std::move(folders.error()));
            rules.folders = std::move(*folders);
        } else if (key == "whole") {
            auto whole = read_optional_level(member);
            // This tests whether reading failed, not whether there is a level. With null the read
            // succeeds and the empty optional is stored below.
            if (!whole) return std::unexpected(std::move(whole.error()));
            rules.whole = *whole;
        } else if (key == "never") {
            auto never = read_list<std::filesystem::path>(member, read_path);
            if (!never) return std::unexpected(std::move(never.error()));
            rules.never = std::move(*never);
        } else if (key == "skip") {
            auto skip = read_bool(member);
            // True only for a read error; a `skip` of false passes and is stored.
            if (!skip) return std::unexpected(std::move(skip.error()));
            rules.skip = *skip;
        } else if (key == "always") {
            auto always = read_list<Always>(member, read_always);
            if (!always) return std::unexpected(std::move(always.error()));
            rules.always = std::move(*always);
        }
    }
    return rules;
}

// As with the rules, no member is required and other names are skipped.
ReadResult<Limits> read_limits(const ordered& value) {
    if (!value.is_object()) return fail<Limits>(words::invalid_type(value, "struct Limits"));
    Limits limits;
    for (const auto& [key, member] : value.items()) {
        if (key == "level") {
            auto level = read_optional_level(member);
            if (!level) return std::unexpected(std::move(level.error()));
            // The inner optional is copied as it is, so null stores no level.
            limits.level = *level;
        } else if (key == "may_skip" || key == "whole") {
            // Both flags are plain booleans and share this branch; the key picks the target.
            // `whole` is a boolean here but a level or null in `Rules`, so the two forms cannot be
            // exchanged.
            auto flag = read_bool(member);
            if (!flag) return std::unexpected(std::move(flag.error()));
            (key == "may_skip" ? limits.may_skip : limits.whole) = *flag;
        }
    }
    return limits;
}

// In all four, a syntax error and a wrong member both come back as a message string, so callers
// handle them alike.
ReadResult<FolderGrant> parse_folder_grant(std::string_view text) { return from_text(text, &read_folder_grant); }
ReadResult<Always> parse_always(std::string_view text) { return from_text(text, &read_always); }
ReadResult<Rules> parse_rules(std::string_view text) { return from_text(text, &read_rules); }
ReadResult<Limits> parse_limits(std::string_view text) { return from_text(text, &read_limits); }

}  // namespace tc_agent::desk
