#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// The embedded pages, Brotli-compressed when the program is built.
namespace config {

struct EmbeddedPage {
    std::string_view key;  // "/index.html"
    std::span<const unsigned char> compressed;
};

// Every page of the table, ordered by key.
std::span<const EmbeddedPage> embedded_pages();

struct ServedPage {
    std::string content_type;
    std::string bytes;
};
// The page whose key equals path exactly, decompressed; nullopt for any other path.
std::optional<ServedPage> page(std::string_view path);

// The content type served for a key, by its extension.
std::string content_type_for(std::string_view key);

}  // namespace config
