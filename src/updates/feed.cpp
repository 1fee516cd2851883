/*
 * Turns the text of a release feed into a `Release` for one platform, or into a sentence saying
 * what is missing. The checks run from the outside in, and the first failure ends them. Address
 * and signature are only required to be non-empty here; their content is not examined.
 */
#include "tallowcreek_desktop_lib/updates/feed.hpp"

#include <nlohmann/json.hpp>

namespace tallowcreek_desktop_lib::updates {
namespace {

// A missing member and one of another type both give an empty string, so the caller decides
// whether empty is an error: it is for the address and signature, but not for the notes.
std::string text_member(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

}  // namespace

std::expected<Release, std::string> parse_feed(std::string_view body, std::string_view platform) {
    // With exceptions switched off, malformed JSON comes back as a discarded value, which the next
    // line turns into an error.
    auto feed = nlohmann::json::parse(body, nullptr, false);
    if (feed.is_discarded() || !feed.is_object()) return std::unexpected("The release feed is not a JSON object.");
    Release release;
    release.version = text_member(feed, "version");
    auto parsed = Version::parse(release.version);
    if (!parsed) return std::unexpected("The release feed's version \"" + release.version + "\" is not a semantic version.");
    release.parsed = *parsed;
    release.notes = text_member(feed, "notes");
    auto platforms = feed.find("platforms");
    if (platforms == feed.end() || !platforms->is_object())
        return std::unexpected("The release feed lists no platforms.");
    auto build = platforms->find(std::string(platform));
    if (build == platforms->end() || !build->is_object())
        return std::unexpected("The release feed has no build for " + std::string(platform) + ".");
    release.url = text_member(*build, "url");
    release.signature = text_member(*build, "signature");
    if (release.url.empty()) return std::unexpected("The release feed gives no address for the " + std::string(platform) + " build.");
    if (release.signature.empty()) return std::unexpected("The release feed gives no signature for the " + std::string(platform) + " build.");
    return release;
}

}  // namespace tallowcreek_desktop_lib::updates
