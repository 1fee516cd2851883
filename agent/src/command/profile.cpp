/*
 * Writes the text of a macOS sandbox profile, where a later rule overrides an earlier one, so the
 * order of the appends decides what is open. It starts from allowing everything, shuts writing and
 * the people's folders, and opens the granted ones. Then it shuts the library, dot entries and
 * `never` paths, and reopens cloud grants, tools and scratch. Denials of secret files, programs
 * and services end the text.
 */
#include "tc_agent/command/profile.hpp"

#include <string_view>

#include "command/lists.hpp"
#include "tc_agent/paths/paths.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::command {
namespace {

// A string literal of the profile language: a backslash and a double quote are escaped.
std::string quoted(const std::filesystem::path& path) {
    std::string out;
    for (char c : util::lossy_utf8(path.native())) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string subpath(const std::filesystem::path& path) { return "(subpath \"" + quoted(path) + "\")"; }

std::string subpaths(const std::vector<std::filesystem::path>& paths) {
    std::string out;
    for (const auto& path : paths) {
        if (!out.empty()) out += ' ';
        out += subpath(path);
    }
    return out;
}

// The home folder as a literal inside a regular expression: its metacharacters, and the
// double quote that would end the literal, are escaped.
std::string regex_literal(const std::filesystem::path& path) {
    static constexpr std::string_view special = "#$&()*+-.?[\\]^{|}~\"";
    std::string out;
    for (char c : util::lossy_utf8(path.native())) {
        if (special.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Every ASCII letter as a bracket pair of both cases, so the match ignores case.
std::string any_case(std::string_view word) {
    std::string out;
    for (char c : word) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter) {
            out += c;
            continue;
        }
        // Setting bit 0x20 lowers an ASCII letter, and subtracting it gives the capital; "p12"
        // becomes "[pP]12".
        char low = static_cast<char>(c | 0x20);
        out += '[';
        out += low;
        out += static_cast<char>(low - 0x20);
        out += ']';
    }
    return out;
}

constexpr std::string_view person_files = "^/(Users|Volumes|private)/.*";

std::string deny_read_regex(std::string_view pattern) {
    return "(deny file-read-data (regex #\"" + std::string(pattern) + "\"))\n";
}

}  // namespace

std::string profile(const Fence& fence, const std::filesystem::path& scratch, const std::filesystem::path& home) {
    // Only file-read-data is denied here, so a program can still stat the parent folders of a
    // granted path.
    std::string text =
        "(version 1)\n(allow default)\n(deny file-write*)\n"
        "(deny file-read-data (subpath \"/Users\") (subpath \"/Volumes\"))\n";
    text += "(allow file-read-data " + subpaths(fence.roots) + ")\n";
    text += "(allow file-read* file-write* " + subpath(fence.folder) + " " + subpath(scratch) + ")\n";
    text +=
        "(allow file-write* (literal \"/dev/null\") (literal \"/dev/tty\") (literal \"/dev/zero\") "
        "(literal \"/dev/dtracehelper\"))\n";
    if (!fence.lower.empty()) text += "(deny file-write* " + subpaths(fence.lower) + ")\n";

    std::vector<std::filesystem::path> hidden{home / "Library"};
    hidden.insert(hidden.end(), fence.never.begin(), fence.never.end());
    // The pattern has no end anchor, so it covers a dot entry directly in the home folder and all
    // below it: with home /Users/ann it matches /Users/ann/.ssh/config but not
    // /Users/ann/code/.env.
    text += "(deny file-read-data file-write* " + subpaths(hidden) + " (regex #\"^" + regex_literal(home) +
            "/\\.\"))\n";

    // Grants inside the cloud-drive folders live under the library folder shut just above.
    for (const auto& cloud : paths::cloud_folders()) {
        for (const auto& root : fence.roots) {
            if (!paths::norm_starts_with(root, cloud)) continue;
            text += "(allow file-read-data " + subpath(root) + ")\n";
            if (paths::norm_starts_with(fence.folder, root)) text += "(allow file-write* " + subpath(fence.folder) + ")\n";
        }
    }

    // These are mostly dot entries that the rule above has just shut, so they must be opened after
    // it. They get reading only; scratch is granted again in case it lies under a shut folder too.
    std::vector<std::filesystem::path> tools;
    for (auto entry : lists::tool_entries) tools.push_back(home / entry);
    text += "(allow file-read-data " + subpaths(tools) + " " + subpath(scratch) + ")\n";
    text += "(allow file-write* " + subpath(scratch) + ")\n";

    // The secret-file rules come after every allow rule, so nothing above re-opens them.
    for (auto extension : lists::key_extensions)
        text += deny_read_regex(std::string(person_files) + "\\." + any_case(extension) + "$");
    text += deny_read_regex(std::string(person_files) + "\\." + any_case(lists::pem_extension) + "$");

    // This pattern lacks the `person_files` prefix, so it applies in every folder. The leading
    // slash and the closing $ make it match a whole last name: /srv/app/.env.local is shut,
    // /srv/app/my_id_rsa is not.
    std::string names = "/(\\" + std::string(lists::env_prefix) + "[^/]*";
    for (auto name : lists::credential_names) {
        names += '|';
        if (name.starts_with('.')) names += '\\';
        names += name;
    }
    text += deny_read_regex(names + ")$");

    std::string documents;
    for (auto extension : lists::document_extensions) {
        if (!documents.empty()) documents += '|';
        documents += any_case(extension);
    }
    // [^/]* cannot cross a slash, so the word must stand in the file's own name: "/Users/ann/My
    // Passwords 2.xlsx" matches, "/Users/ann/login/notes.txt" does not.
    for (auto word : lists::password_words)
        text += deny_read_regex(std::string(person_files) + any_case(word) + "[^/]*\\.(" + documents + ")$");

    text += "(deny lsopen)\n(deny appleevent-send)\n(deny process-exec";
    for (auto program : lists::shut_programs) text += " (literal \"" + std::string(program) + "\")";
    text += ")\n";
    // The keychain services and the clipboard are reached by Mach service name, not by path, so
    // the file rules above cannot shut them.
    text +=
        "(deny mach-lookup (global-name \"com.apple.SecurityServer\") (global-name \"com.apple.securityd.xpc\") "
        "(global-name \"com.apple.pasteboard.1\"))\n";
    return text;
}

}  // namespace tc_agent::command
