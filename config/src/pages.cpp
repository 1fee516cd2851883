/*
 * Looks a path up among the embedded pages by exact key, decompresses its Brotli stream and pairs
 * the bytes with a content type chosen from the key's extension. Nothing is cached, so each
 * request for a page decompresses it again.
 */
#include "config/pages.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <brotli/decode.h>

namespace config {
namespace {

// The whole stream is offered at once and the output drained through a 16 KiB buffer: a page of
// 40000 bytes can come out as 16384, 16384 and 7232. A request for more input therefore cannot be
// met and counts as failure.
std::optional<std::string> decompress(std::span<const unsigned char> stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    const uint8_t* next_in = stream.data();
    size_t available_in = stream.size();
    char chunk[16384];
    for (;;) {
        auto* next_out = reinterpret_cast<uint8_t*>(chunk);
        size_t available_out = sizeof chunk;
        auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out,
                                                    &next_out, nullptr);
        out.append(chunk, sizeof chunk - available_out);
        // Bytes left over behind a complete stream are treated as damage too.
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return available_in == 0 ? std::optional(out) : std::nullopt;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // an error, or a stream cut short
    }
}

}  // namespace

// The comparison is case-sensitive, so a key ending in ".HTML" is served as plain bytes.
std::string content_type_for(std::string_view key) {
    if (key.ends_with(".html")) return "text/html";
    if (key.ends_with(".css")) return "text/css";
    if (key.ends_with(".js")) return "text/javascript";
    return "application/octet-stream";
}

std::optional<ServedPage> page(std::string_view path) {
    auto pages = embedded_pages();
    auto found = std::ranges::find(pages, path, &EmbeddedPage::key);
    if (found == pages.end()) return std::nullopt;
    auto bytes = decompress(found->compressed);
    if (!bytes) {
        // The streams were made by the build; one that does not decode means a damaged program.
        std::fprintf(stderr, "embedded page %.*s is damaged\n", static_cast<int>(path.size()), path.data());
        return std::nullopt;
    }
    return ServedPage{content_type_for(found->key), std::move(*bytes)};
}

}  // namespace config
