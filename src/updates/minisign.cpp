/*
 * Checks minisign signatures with libsodium and reads fields from the signed comment.
 * read_public_key turns the configured key into an id and key bytes, which verify needs to check
 * downloaded data. Keys and signatures may come as minisign text or as that whole text in Base64,
 * and file_text brings both to the same form. verify returns the trusted comment only after both
 * of its signatures hold, and signed_version and signed_file pick values out of such a comment
 * without checking anything themselves.
 */
#include "tallowcreek_desktop_lib/updates/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace tallowcreek_desktop_lib::updates::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

bool sodium_ready() {
    // The static runs sodium_init once, even with several threads; a repeated init returns 1, so
    // only a negative result is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::string> base64_decode(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    // Decoded bytes are never more than the Base64 characters, so the text's length is room enough
    // until the resize below.
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Because an end pointer is passed, libsodium stops at the first foreign character without
    // failing. Comparing it with the end of the text is what refuses trailing characters.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// A file given either as its text or in Base64.
std::optional<std::string> file_text(std::string_view given) {
    if (given.starts_with(untrusted_prefix)) return std::string(given);
    return base64_decode(given);
}

std::vector<std::string_view> lines_of(std::string_view text) {
    // The lines are views into the given text, so callers must keep that text alive while they use
    // them. A final line break adds no empty line, but blank lines in between count and shift the
    // positions the callers index.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

constexpr const char* library_down = "The signature library could not start.";
constexpr const char* not_a_signature = "The update signature is not a minisign signature.";

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

std::expected<PublicKey, std::string> read_public_key(std::string_view configured) {
    if (!sodium_ready()) return std::unexpected(library_down);
    auto text = file_text(configured);
    if (!text) return std::unexpected("The update public key is not valid Base64.");
    auto lines = lines_of(*text);
    if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix))
        return std::unexpected("The update public key is not a minisign public key.");
    auto raw = base64_decode(lines[1]);
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key, which gives
    // the offsets 2 and 10 below.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
        return std::unexpected("The update public key is not a minisign Ed25519 key.");
    PublicKey key;
    std::memcpy(key.id.data(), raw->data() + 2, key.id.size());
    std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
    return key;
}

std::expected<std::string, std::string> verify(std::string_view data, std::string_view signature,
                                               const PublicKey& key) {
    if (!sodium_ready()) return std::unexpected(library_down);
    auto text = file_text(signature);
    if (!text) return std::unexpected("The update signature is not valid Base64.");
    auto lines = lines_of(*text);
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return std::unexpected(not_a_signature);
    auto raw = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, which therefore
    // starts at offset 10.
    if (!raw || raw->size() != 74 || !global || global->size() != crypto_sign_BYTES)
        return std::unexpected(not_a_signature);
    std::string_view algorithm = std::string_view(*raw).substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED")
        return std::unexpected("The update signature uses an algorithm this version does not know.");
    // The id only tells which key was used, which allows a clearer message; the proof is in the
    // signature checks that follow.
    if (std::memcmp(raw->data() + 2, key.id.data(), key.id.size()) != 0)
        return std::unexpected("The update was signed with another key than the one this version trusts.");

    // Points into raw, which must stay unchanged until both checks are done.
    const unsigned char* sig = bytes(*raw) + 10;
    int checked;
    // "ED" signs a 64-byte BLAKE2b hash of the data, "Ed" the data itself, so the same bytes need
    // different input to the check.
    if (algorithm == "ED") {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, bytes(data), data.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(sig, hash, sizeof hash, key.key.data());
    } else {
        checked = crypto_sign_verify_detached(sig, bytes(data), data.size(), key.key.data());
    }
    if (checked != 0) return std::unexpected("The update signature does not match the downloaded file.");

    std::string trusted(lines[2].substr(trusted_prefix.size()));
    // The second signature covers the 64 signature bytes followed by the trusted comment without
    // its prefix. That ties the comment to this very signature, so it cannot be taken from another
    // signed file.
    std::string signed_part(reinterpret_cast<const char*>(sig), crypto_sign_BYTES);
    signed_part += trusted;
    if (crypto_sign_verify_detached(bytes(*global), bytes(signed_part), signed_part.size(), key.key.data()) != 0)
        return std::unexpected("The update signature's trusted comment was altered.");
    return trusted;
}

namespace {

// The value of one "name:value" field of a trusted comment; fields are separated by blanks.
std::optional<std::string> trusted_field(std::string_view trusted_comment, std::string_view field) {
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        while (at < trusted_comment.size() && (trusted_comment[at] == ' ' || trusted_comment[at] == '\t')) ++at;
        auto end = at;
        while (end < trusted_comment.size() && trusted_comment[end] != ' ' && trusted_comment[end] != '\t') ++end;
        auto token = trusted_comment.substr(at, end - at);
        // The field name includes its colon and must start the token, so "profile:x" does not
        // answer for "file:". From "file:app.tar.gz version:1.2.3", asking for "version:" gives
        // "1.2.3"; a field with no value is passed over, and the first one with a value wins.
        if (token.starts_with(field) && token.size() > field.size()) return std::string(token.substr(field.size()));
        at = end;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> signed_version(std::string_view trusted_comment) {
    return trusted_field(trusted_comment, "version:");
}

std::optional<std::string> signed_file(std::string_view trusted_comment) {
    return trusted_field(trusted_comment, "file:");
}

}  // namespace tallowcreek_desktop_lib::updates::minisign
