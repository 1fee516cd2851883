#include "tc_agent/util/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace tc_agent::util {
namespace {

// Without a digest no file can be checked for a change, so there is nothing safe to go on with.
[[noreturn]] void no_digest() {
    std::fputs("the hashing library could not hash\n", stderr);
    std::abort();
}

// Looked up once: finding the algorithm costs more than hashing a short text, and the
// action log hashes one short text per entry when it opens. The library uses the
// processor's own SHA-256 instructions where there are any.
const EVP_MD* sha256() {
    static EVP_MD* const md = [] {
        EVP_MD* found = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        if (found == nullptr) no_digest();
        return found;
    }();
    return md;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, sha256(), nullptr) != 1 || size != 32) no_digest();
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(64, '\0');
    for (unsigned int i = 0; i < 32; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0xF];
    }
    return out;
}

}  // namespace tc_agent::util
