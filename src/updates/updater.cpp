/*
 * Looks for a newer release in the configured feeds and fetches its archive into a file the caller
 * opened, accepting it only once its minisign signature fits. An Updater comes from make, which
 * settles the version, key and HTTP client first, so the later calls start from values that
 * parsed. The caller then runs check, and hands the release it returns to download. Both go
 * through fetch, which follows redirects itself in order to apply the https rule to each address.
 * Failures travel back as text in std::expected.
 */
#include "tallowcreek_desktop_lib/updates/updater.hpp"

#include "config/identity.hpp"
#include "config/updater.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

namespace tallowcreek_desktop_lib::updates {
namespace {

// Counts redirects, not requests: fetch may send six requests, the first and five more.
constexpr int redirect_limit = 5;

bool is_https(std::string_view url) {
    if (url.size() < 8) return false;
    std::string scheme(url.substr(0, 8));
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "https://";
}

// HTTP header names ignore case, so "Location" and "location" both match. The first match wins. A
// missing header and one with an empty value both give an empty string, and fetch treats the two
// alike.
std::string header(const platform::http::Response& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return value;
    }
    return {};
}

// Whether an address starts with a scheme ("https:"), which makes it absolute; anything else
// is relative, even when an address appears later in it ("/feed?from=https://x").
bool has_scheme(std::string_view location) {
    if (location.empty() || !std::isalpha(static_cast<unsigned char>(location.front()))) return false;
    for (char c : location) {
        if (c == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// A Location header against the address it answered: absolute, or a path on the same host.
std::string follow(const std::string& from, const std::string& location) {
    if (has_scheme(location)) return location;
    // The address has already passed is_https in fetch, so "://" is there to find. For https,
    // host_start is 8, the first character of the host.
    auto host_start = from.find("://") + 3;
    auto path_start = from.find('/', host_start);
    // With no path, path_start is npos and the whole address is taken as the origin.
    std::string origin = from.substr(0, path_start);
    // Two leading slashes name a new host but keep the scheme. This test has to come before the
    // single slash one, which would match as well and glue the new host onto the old. For https,
    // host_start - 2 is 6, which keeps "https:".
    if (location.starts_with("//")) return from.substr(0, host_start - 2) + location;
    if (location.starts_with("/")) return origin + location;
    // A bare name replaces the last part of the path: "b.json" answered by /a/feed.json becomes
    // /a/b.json. When the address has no path, the last slash is the one just before the host, at
    // 7 against a host_start of 8, so the origin and a new slash are used instead.
    auto last_slash = from.rfind('/');
    return (last_slash >= host_start ? from.substr(0, last_slash + 1) : origin + "/") + location;
}

// The file name an archive's address ends in, without its query or fragment.
std::string file_name_of(std::string_view url) {
    // The query goes first because it may hold slashes: "app.tar.gz?from=a/b" must give
    // "app.tar.gz", not "b".
    url = url.substr(0, url.find_first_of("?#"));
    auto slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// A downloaded file's bytes, read in place for the signature check.
class MappedFile {
public:
    // Maps from offset 0, so it doesn't matter where the download left the file position. The
    // mapping is released by the destructor, and views from bytes() must not outlive the object.
    static std::expected<MappedFile, std::string> map(int file) {
        struct stat status {};
        if (fstat(file, &status) != 0) return std::unexpected(std::string("The downloaded update cannot be read."));
        MappedFile mapped;
        mapped.size_ = static_cast<std::size_t>(status.st_size);
        // mmap refuses a length of zero, so an empty file becomes an object without a mapping,
        // whose bytes() is an empty view.
        if (mapped.size_ == 0) return mapped;
        void* at = mmap(nullptr, mapped.size_, PROT_READ, MAP_PRIVATE, file, 0);
        if (at == MAP_FAILED) return std::unexpected(std::string("The downloaded update cannot be read."));
        mapped.data_ = at;
        return mapped;
    }
    // Clearing the source's pointer leaves one owner; otherwise both destructors would unmap the
    // same range.
    MappedFile(MappedFile&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile() {
        if (data_) munmap(data_, size_);
    }
    std::string_view bytes() const { return data_ ? std::string_view(static_cast<const char*>(data_), size_) : std::string_view(); }

private:
    MappedFile() = default;
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

Settings built_in_settings() {
    Settings settings;
    settings.endpoints.assign(config::updater::endpoints.begin(), config::updater::endpoints.end());
    settings.pubkey = std::string(config::updater::pubkey);
    settings.require_signed_version = config::updater::require_signed_version;
    settings.current_version = std::string(config::version);
    return settings;
}

// Nothing is sent here. An empty endpoint list is refused, which is what lets check rely on having
// tried at least one feed.
std::expected<Updater, std::string> Updater::make(Settings settings) {
    if (settings.endpoints.empty()) return std::unexpected("No release feed is configured.");
    auto current = Version::parse(settings.current_version);
    if (!current) return std::unexpected("The running version \"" + settings.current_version + "\" is not a semantic version.");
    auto key = minisign::read_public_key(settings.pubkey);
    if (!key) return std::unexpected(key.error());
    platform::http::Settings http;
    http.user_agent = std::string(config::product_name) + "/" + settings.current_version;
    http.ca_file = settings.ca_file;
    // An archive of the whole install takes longer than a command's answer on a slow line.
    http.whole_limit = std::chrono::minutes(10);
    auto client = platform::http::Client::make(std::move(http));
    if (!client) return std::unexpected(client.error());
    return Updater(std::move(settings), *current, *key, std::move(*client));
}

// A negative file asks for the body in memory; otherwise the body is downloaded into that
// descriptor. The limit is in bytes and applies to each request on its own.
std::expected<std::string, std::string> Updater::fetch(const std::string& first, std::uint64_t limit, int file,
                                                       std::stop_token stop) const {
    std::string url = first;
    for (int hop = 0; hop <= redirect_limit; ++hop) {
        // Tested on each pass, so a redirect that leads from https down to http is refused before
        // anything is sent there.
        if (!is_https(url)) return std::unexpected("Refusing to fetch " + url + " without https.");
        platform::http::Request request;
        request.url = url;
        request.answer_limit = limit;
        auto response = file >= 0 ? client_.download(request, file, stop) : client_.send(request, stop);
        // The size failure is recognised by comparing error texts, so too_large must be given the
        // same limit as the request. The shift turns bytes into whole MiB: 10485760 becomes 10.
        if (!response && response.error() == platform::http::too_large(limit))
            return std::unexpected(url + " is larger than " + std::to_string(limit >> 20) + " MiB.");
        if (!response) return std::unexpected(response.error());
        // The whole 3xx range is handled here, so an answer such as 304, which normally carries no
        // Location, ends as an error.
        if (response->status >= 300 && response->status <= 399) {
            auto location = header(*response, "location");
            if (location.empty()) return std::unexpected(url + " answered " + response->status_text() + " without a new address.");
            url = follow(url, location);
            continue;
        }
        if (!response->ok()) return std::unexpected(url + " answered " + response->status_text() + ".");
        return std::move(response->body);
    }
    return std::unexpected(first + " redirected too many times.");
}

// Endpoints are fallbacks for one another, not sources to merge. Only a failed fetch moves on to
// the next; the first body that arrives decides, even when it doesn't parse or holds nothing
// newer. If none can be fetched, the last error is returned.
std::expected<std::optional<Release>, std::string> Updater::check(std::stop_token stop) const {
    std::string last_error;
    for (const auto& endpoint : settings_.endpoints) {
        auto body = fetch(endpoint, feed_limit, -1, stop);
        if (!body) {
            last_error = body.error();
            continue;
        }
        auto release = parse_feed(*body);
        if (!release) return std::unexpected(release.error());
        // An equal or older version counts as no update, so a feed that goes back to an earlier
        // release never causes a downgrade.
        if (release->parsed <= current_) return std::optional<Release>();
        return std::optional<Release>(std::move(*release));
    }
    return std::unexpected(last_error);
}

// On failure the file may already hold the fetched bytes; removing it is left to the caller, as
// find_update does with drop_staging.
std::expected<void, std::string> Updater::download(const Release& release, int file, std::stop_token stop) const {
    if (auto fetched = fetch(release.url, archive_limit, file, stop); !fetched) return std::unexpected(fetched.error());
    auto archive = MappedFile::map(file);
    if (!archive) return std::unexpected(archive.error());
    // The file name and version below are read from what verify returns, so this has to come
    // first.
    auto trusted = minisign::verify(archive->bytes(), release.signature, key_);
    if (!trusted) return std::unexpected(trusted.error());
    // A signature the maker made for another platform's or product's archive verifies just
    // as well; only the file name it was made for tells them apart.
    const std::string offered = file_name_of(release.url);
    auto signed_file = minisign::signed_file(*trusted);
    if (!signed_file) return std::unexpected("The update signature does not name the file it was signed for.");
    if (*signed_file != offered)
        return std::unexpected("The update signature was made for the file " + *signed_file + ", not " + offered + ".");
    // The signature covers the archive, while the version number comes from the feed. Comparing
    // the two stops an older signed archive from being offered under a newer number.
    if (settings_.require_signed_version) {
        auto signed_for = minisign::signed_version(*trusted);
        if (!signed_for) return std::unexpected(std::string(unsigned_version_error));
        auto parsed = Version::parse(*signed_for);
        if (!parsed || *parsed != release.parsed)
            return std::unexpected("The update signature was made for version " + *signed_for + ", not " + release.version + ".");
    }
    return {};
}

}  // namespace tallowcreek_desktop_lib::updates
