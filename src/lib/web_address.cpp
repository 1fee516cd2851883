#include "tallowcreek_desktop_lib/web_address.hpp"

#include "tc_agent/util/unicode.hpp"
#include "tc_agent/util/utf8.hpp"

#include <glib.h>

#include <memory>

namespace tallowcreek_desktop_lib {

namespace {

struct UriFree {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct CharFree {
    void operator()(char* text) const { g_free(text); }
};

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

std::string WebAddress::host_and_port() const {
    std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

std::string WebAddress::origin() const { return scheme + "://" + host_and_port(); }

std::optional<WebAddress> WebAddress::parse(std::string_view text) {
    if (!tc_agent::util::is_valid_utf8(text) || text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string owned(text);
    GError* error = nullptr;
    std::unique_ptr<GUri, UriFree> uri(
        g_uri_parse(owned.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_SCHEME_NORMALIZE | G_URI_FLAGS_ENCODED), &error));
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    WebAddress out;
    out.scheme = tc_agent::util::ascii_lower(g_uri_get_scheme(uri.get()));
    const char* host = g_uri_get_host(uri.get());
    // Web addresses always name a host; "https:foo" or "https://" name none.
    if (is_web_scheme(out.scheme) && (host == nullptr || *host == '\0')) return std::nullopt;
    if (host != nullptr) out.host = tc_agent::util::ascii_lower(host);
    const int port = g_uri_get_port(uri.get());
    const bool default_port = (out.scheme == "http" && port == 80) || (out.scheme == "https" && port == 443);
    if (port >= 0 && !default_port) out.port = port;
    std::unique_ptr<char, CharFree> written(g_uri_to_string(uri.get()));
    out.text = written.get();
    if (is_web_scheme(out.scheme)) {
        // Write the lowered scheme and host back into the text the way a browser shows them.
        const char* path = g_uri_get_path(uri.get());
        const char* query = g_uri_get_query(uri.get());
        const char* fragment = g_uri_get_fragment(uri.get());
        const char* user = g_uri_get_userinfo(uri.get());
        out.text = out.scheme + "://";
        if (user != nullptr) out.text += std::string(user) + "@";
        out.text += out.host_and_port();
        out.text += (path == nullptr || *path == '\0') ? "/" : path;
        if (query != nullptr) out.text += std::string("?") + query;
        if (fragment != nullptr) out.text += std::string("#") + fragment;
    }
    return out;
}

}  // namespace tallowcreek_desktop_lib
