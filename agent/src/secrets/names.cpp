#include "tc_agent/secrets/names.hpp"

#include <array>
#include <span>
#include <string>

#include "secrets/pattern.hpp"
#include "tc_agent/util/unicode.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::secrets {

namespace {

constexpr std::array<std::string_view, 26> code_extensions = {
    "ts", "tsx", "js", "jsx", "mjs", "cjs", "css", "scss", "html", "vue", "svelte", "py", "rs",
    "go", "java", "kt", "swift", "c", "h", "cpp", "hpp", "cs", "php", "rb", "sql", "sh",
};

struct NamePatterns {
    Pattern whole{R"((?i)^(id_rsa|id_ed25519|id_ecdsa|\.env(\..*)?|\.npmrc|\.netrc|credentials|known_hosts)$)"};
    Pattern extension{R"((?i)\.(kdbx|kdb|1pif|1pux|agilekeychain|opvault|pem|key|p12|pfx|ppk|asc|gpg|keystore|jks|ovpn)$)"};
    Pattern words{
        R"((?i)\b(pass ?words?|passwd|pwds?|passcodes?|logins?|log-?ins|credentials?|secrets?|2fa|recovery codes?|backup codes?|keychain|private keys?|seed phrase)\b)"};
};

const NamePatterns& name_patterns() {
    static const NamePatterns patterns;
    return patterns;
}

std::string_view file_name(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name without its last extension: the last dot and what follows it, when something does.
std::string_view stem(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return name;
    return name.substr(0, dot);
}

// Every run of underscores, hyphens and dots becomes one space, so "my_passwords" and
// "recovery-codes" read as words.
std::string word_form(std::string_view stem) {
    std::string out;
    out.reserve(stem.size());
    bool in_run = false;
    for (char c : stem) {
        if (c == '_' || c == '-' || c == '.') {
            if (!in_run) out += ' ';
            in_run = true;
        } else {
            out += c;
            in_run = false;
        }
    }
    return out;
}

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text`, from `at` on, begins with `word` (lower case) in any letter case.
bool starts_here(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (ascii_lower_char(text[at + i]) != word[i]) return false;
    return true;
}

// Every name that one of the three patterns matches holds one of these pieces in some
// letter case: the part of each alternative up to its first space or optional letter (the
// word form only ever puts a space where the name has an underscore, hyphen or dot). So a
// name of plain ASCII that holds none of them is no secret name, and the patterns need not
// be asked. Anything else is left to the patterns, whose letter case is Unicode's.
bool may_be_secret_name(std::string_view name) {
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    // The pieces by their first letter, so that each place in the name is tried against
    // the few that can start there.
    const auto pieces = [](char c) -> std::span<const std::string_view> {
        static constexpr std::string_view dot[] = {".env", ".npmrc", ".netrc", ".kdb", ".1pi", ".1pu", ".agilekeychain",
                                                   ".opvault", ".pem", ".key", ".p12", ".pfx", ".ppk", ".asc", ".gpg",
                                                   ".jks", ".ovpn"};
        static constexpr std::string_view i[] = {"id_"}, c_[] = {"credential"}, k[] = {"known_hosts", "keychain"},
                                          p[] = {"pass", "pwd", "private"}, l[] = {"log"}, s[] = {"secret", "seed"},
                                          two[] = {"2fa"}, r[] = {"recovery"}, b[] = {"backup"};
        switch (c) {
        case '.': return dot;
        case 'i': return i;
        case 'c': return c_;
        case 'k': return k;
        case 'p': return p;
        case 'l': return l;
        case 's': return s;
        case '2': return two;
        case 'r': return r;
        case 'b': return b;
        default: return {};
        }
    };
    for (std::size_t at = 0; at < name.size(); ++at) {
        const char c = ascii_lower_char(name[at]);
        // Most dots start an ordinary extension, which no piece begins with.
        if (c == '.' && (at + 1 == name.size() ||
                         std::string_view("enk1aopjg").find(ascii_lower_char(name[at + 1])) == std::string_view::npos))
            continue;
        for (auto piece : pieces(c))
            if (starts_here(name, at, piece)) return true;
    }
    return false;
}

}  // namespace

std::string ext(std::string_view path_or_name) {
    std::string_view name = file_name(path_or_name);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return util::ascii_lower(util::lossy_utf8(name.substr(dot + 1)));
}

bool is_code(std::string_view path_or_name) {
    std::string extension = ext(path_or_name);
    if (extension.empty()) return false;
    for (std::string_view code : code_extensions)
        if (extension.front() == code.front() && extension == code) return true;
    return false;
}

bool secret_name(std::string_view name) {
    if (!may_be_secret_name(name)) return false;
    const std::string valid = util::lossy_utf8(name);
    const NamePatterns& patterns = name_patterns();
    if (patterns.whole.matches(valid)) return true;
    if (patterns.extension.matches(valid)) return true;
    return patterns.words.matches(word_form(stem(valid)));
}

bool by_name(std::string_view name) {
    if (is_code(name)) return false;
    if (secret_name(name)) return true;
    const auto is = [name](std::string_view word) { return name.size() == word.size() && starts_here(name, 0, word); };
    return starts_here(name, 0, ".env") || is(".pgpass") || is(".htpasswd") || is(".git-credentials");
}

}  // namespace tc_agent::secrets
