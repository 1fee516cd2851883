#include "tc_agent/secrets/names.hpp"

#include <array>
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
        if (extension == code) return true;
    return false;
}

bool secret_name(std::string_view name) {
    const std::string valid = util::lossy_utf8(name);
    const NamePatterns& patterns = name_patterns();
    if (patterns.whole.matches(valid)) return true;
    if (patterns.extension.matches(valid)) return true;
    return patterns.words.matches(word_form(stem(valid)));
}

bool by_name(std::string_view name) {
    if (is_code(name)) return false;
    if (secret_name(name)) return true;
    const std::string lower = util::ascii_lower(name);
    return lower.starts_with(".env") || lower == ".pgpass" || lower == ".htpasswd" || lower == ".git-credentials";
}

}  // namespace tc_agent::secrets
