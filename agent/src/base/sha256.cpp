#include "tc_agent/util/sha256.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace tc_agent::util {
namespace {

// Without its library no file can be checked for a change, so there is nothing safe to go on with.
void need_sodium() {
    static const bool ready = [] {
        if (sodium_init() < 0) {
            std::fputs("the hashing library could not start\n", stderr);
            std::abort();
        }
        return true;
    }();
    (void)ready;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    need_sodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

}  // namespace tc_agent::util
