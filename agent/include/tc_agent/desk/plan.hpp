#pragma once

// What one call of the assistant will do, as the person is shown it, and the outcome of
// deciding it. A plan is made again just before the call is carried out and must come out
// the same, so everything in it is a pure function of the call, the desk and the disk.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tc_agent/desk/vocab.hpp"
#include "tc_agent/paths/denied.hpp"

namespace tc_agent::desk {

struct Plan {
    Kind kind = Kind::look;
    std::string title;                      // one line for the person
    std::filesystem::path path;             // the canonical target, or where a new item lands
    std::optional<std::filesystem::path> to;  // copy and move: the final destination
    std::string detail;                     // preview, line diff, "From …\nTo …" or the command
    std::filesystem::path root;             // the opened root that covers the target (or destination)
    std::filesystem::path place;            // the folder a remembered "always" answer is matched against
    std::optional<std::string> sha;         // edit and replace: SHA-256 hex of the bytes as planned
    bool may_remember = false;              // an "always" answer may apply and may be offered

    // Paths compare component by component, texts byte for byte.
    friend bool operator==(const Plan& a, const Plan& b);
};

namespace verdict {

struct Go {
    Plan plan;
};
struct Ask {
    Plan plan;
};
struct Refused {
    paths::Denied denied;
};

}  // namespace verdict

// Go ahead without asking, ask the person first, or refuse.
using Verdict = std::variant<verdict::Go, verdict::Ask, verdict::Refused>;

// A whole text file as an edit reads it.
struct TextFile {
    std::string text;
    std::string sha;
};

// A file's current text and what an edit or a replacing write makes of it.
struct Changed {
    std::string old_text;
    std::string sha;  // of old_text
    std::string new_text;
};

inline constexpr std::size_t largest_content = 2'097'152;   // of a write
inline constexpr std::size_t largest_edited = 2'097'152;    // file an edit or replace reads
inline constexpr std::size_t preview_clip = 20'000;         // bytes of a preview or diff
inline constexpr std::size_t longest_diff_line = 240;       // bytes; longer lines are broken
inline constexpr std::size_t largest_command = 8'000;       // bytes

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha(std::string_view bytes);

// The text itself when it has at most n bytes; otherwise cut at a character boundary within
// n bytes and followed by "\n… and {} more characters".
std::string clip(std::string_view text, std::size_t n);

// Lines longer than 240 bytes broken with " ↩\n" at code-like places, so that a one-line file
// still gives a readable diff.
std::string pieces(std::string_view text);

// The line diff shown in a plan: unified hunks, long lines broken first when there are any.
std::string line_diff(std::string_view old_text, std::string_view new_text);

}  // namespace tc_agent::desk
