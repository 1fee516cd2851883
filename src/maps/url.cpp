#include "tallowcreek_desktop_lib/maps/url.hpp"

#include "tc_agent/util/unicode.hpp"
#include "tc_agent/util/utf8.hpp"

#include <glib.h>

#include <memory>

namespace tallowcreek_desktop_lib::maps {

namespace {

struct UriFree {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

bool is_scheme_char(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme of an address the parser will not take apart (a data address with markup in
// it, say): enough to tell which handler it is for.
std::optional<std::string> bare_scheme(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i)
        if (!is_scheme_char(text[i], i == 0)) return std::nullopt;
    return tc_agent::util::ascii_lower(text.substr(0, colon));
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (!tc_agent::util::is_valid_utf8(text) || text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string owned(text);
    std::unique_ptr<GUri, UriFree> uri(g_uri_parse(
        owned.c_str(),
        static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE | G_URI_FLAGS_PARSE_RELAXED), nullptr));
    Url out;
    out.text = owned;
    if (!uri) {
        auto scheme = bare_scheme(text);
        if (!scheme) return std::nullopt;
        out.scheme = std::move(*scheme);
        // A web address that cannot be parsed names no host we could trust.
        if (out.is_web()) return std::nullopt;
        return out;
    }
    out.scheme = tc_agent::util::ascii_lower(g_uri_get_scheme(uri.get()));
    if (const char* host = g_uri_get_host(uri.get()); host != nullptr && *host != '\0')
        out.host = tc_agent::util::ascii_lower(host);
    if (const char* path = g_uri_get_path(uri.get())) out.path = path;
    if (out.is_web() && out.path.empty()) out.path = "/";
    if (const char* query = g_uri_get_query(uri.get())) out.query = std::string(query);
    return out;
}

}  // namespace tallowcreek_desktop_lib::maps
