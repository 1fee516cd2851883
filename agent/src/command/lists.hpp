#pragma once

// The fixed lists that both the profile text and the Linux mount plan are made from, so the
// two can never disagree about what is shut.

#include <array>
#include <string_view>

namespace tc_agent::command::lists {

// Files that hold keys or password vaults, by extension.
inline constexpr std::array<std::string_view, 15> key_extensions = {
    "kdbx", "kdb", "1pif", "1pux", "agilekeychain", "opvault", "key", "p12",
    "pfx",  "ppk", "asc",  "gpg",  "keystore",      "jks",     "ovpn",
};

inline constexpr std::string_view pem_extension = "pem";

// Whole names of credential files; a name beginning with ".env" counts as well.
inline constexpr std::string_view env_prefix = ".env";
inline constexpr std::array<std::string_view, 9> credential_names = {
    ".npmrc", ".netrc", ".pgpass", ".git-credentials", ".htpasswd", "id_rsa", "id_ed25519", "id_ecdsa", "credentials",
};

// A document whose name holds one of these words is taken for a list of passwords.
inline constexpr std::array<std::string_view, 12> password_words = {
    "password", "passwords", "passwd",   "passcode",    "login",       "logins",
    "credentials", "secrets", "recovery code", "backup code", "private key", "seed phrase",
};

inline constexpr std::array<std::string_view, 14> document_extensions = {
    "txt", "md", "csv", "tsv", "xlsx", "xlsm", "xls", "docx", "doc", "pdf", "rtf", "pages", "numbers", "text",
};

// Folders in the home folder that hold the person's developer tools: readable in a run.
inline constexpr std::array<std::string_view, 10> tool_entries = {
    ".nvm", ".volta", ".fnm", ".cargo", ".rustup", ".bun", ".deno", ".pyenv", ".rbenv", ".gitconfig",
};

// Programs that start things outside the sandbox or reach the keychain.
inline constexpr std::array<std::string_view, 8> shut_programs = {
    "/usr/bin/open", "/usr/bin/osascript", "/bin/launchctl", "/usr/bin/security",
    "/usr/bin/crontab", "/usr/bin/at", "/usr/bin/shortcuts", "/usr/bin/automator",
};

}  // namespace tc_agent::command::lists
