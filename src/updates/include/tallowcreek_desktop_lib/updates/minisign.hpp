#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Release signatures in the minisign format: Ed25519 over the file (or over its BLAKE2b-512
// hash), plus a second signature that binds the trusted comment to the first.
namespace tallowcreek_desktop_lib::updates::minisign {

struct PublicKey {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, 32> key{};
};

// The configured key: the Base64 form of a public key file (a comment line, then the key
// line), or the file's text itself.
std::expected<PublicKey, std::string> read_public_key(std::string_view configured);

// Checks `signature` (the Base64 form of a signature file, or its text) over `data`. Gives
// the trusted comment when both signatures verify against `key`.
std::expected<std::string, std::string> verify(std::string_view data, std::string_view signature,
                                               const PublicKey& key);

// The version a trusted comment states ("… version:0.2.2 …"), if any.
std::optional<std::string> signed_version(std::string_view trusted_comment);
// The file name a trusted comment states ("… file:MIRELAN.tar.gz …"), if any.
std::optional<std::string> signed_file(std::string_view trusted_comment);

}  // namespace tallowcreek_desktop_lib::updates::minisign
