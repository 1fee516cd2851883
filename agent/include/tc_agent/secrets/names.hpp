#pragma once

#include <string>
#include <string_view>

// Name tests for files that hold passwords or keys. They never touch the disk, so they are
// cheap enough for every entry of every listing, search and scan. Any thread may call them.
namespace tc_agent::secrets {

// The extension of a path or name: what follows the file name's last dot, ASCII lower-cased,
// invalid UTF-8 replaced. Empty when there is none; a name whose only dot is its first
// character (".env") has none.
std::string ext(std::string_view path_or_name);

// True when `ext` is one of the source-code extensions.
bool is_code(std::string_view path_or_name);

// True when a file name alone looks like a key or password file.
bool secret_name(std::string_view name);

// The name test that every listing, search, check and scan uses: code files never count,
// and a few more dot files do (".envrc", ".pgpass", ".htpasswd", ".git-credentials").
bool by_name(std::string_view name);

}  // namespace tc_agent::secrets
