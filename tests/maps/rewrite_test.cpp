/*
 * Checks the step that turns Google Maps links into Apple Maps links, and the form decoding and
 * encoding beneath it. Links are first recognised by host and path, then rewritten to directions,
 * a place or a search, or left without a result when they name nothing to look for. The last test
 * calls the decoding functions directly, since the rewriting cases show only their combined
 * effect.
 */
#include "tallowcreek_desktop_lib/maps/form.hpp"
#include "tallowcreek_desktop_lib/maps/rewrite.hpp"

#include <gtest/gtest.h>

using namespace tallowcreek_desktop_lib::maps;

namespace {

Url url(const std::string& text) {
    auto parsed = Url::parse(text);
    // A text that does not parse fails the test but still yields an empty Url, so the remaining
    // cases of a table run.
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : Url{};
}

std::string apple_text(const std::string& google) {
    auto apple = google_to_apple(url(google));
    return apple ? apple->text : "<none>";
}

}  // namespace

TEST(GoogleMapsLinks, AreRecognisedByHostAndPath) {
    struct Case {
        const char* link;
        bool expect;
    };
    // The host has to match as a whole after one prefix is taken off, so a known name inside a
    // longer host does not count. On the maps host any path will do; elsewhere the first path
    // segment must be exactly "maps", which rules out "mapsx".
    const Case cases[] = {
        {"https://google.com/maps", true},
        {"http://www.google.ca/maps/place/x", true},
        {"https://maps.google.com/?q=x", true},
        {"https://maps.google.ca/anything", true},
        {"https://www.google.com/maps/dir/A/B", true},
        {"https://www.google.com/search?q=maps", false},
        {"https://www.google.com/mapsx", false},
        {"https://www.maps.google.com/maps", false},  // only one prefix is stripped
        {"ftp://maps.google.com/maps", false},
        {"https://www.google.co.uk/maps", false},
        {"https://google.com.evil.example/maps", false},
        {"https://evilgoogle.com/maps", false},
        {"mailto:maps@google.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_google_maps(url(c.link)), c.expect) << c.link;
}

TEST(GoogleMapsLinks, RewriteToAppleDirectionsPlacesAndSearches) {
    struct Case {
        const char* google;
        const char* apple;
    };
    // In a directions path the first stop is the source, the last the destination and those
    // between are waypoints; a single stop is the destination, and the part from "@" on is
    // ignored. Unknown travel modes, even "Walking" with a capital, become driving. "query" goes
    // before "q", and both before the name in the path. Two plain decimal numbers within 90 and
    // 180, limits included, make a place; 91,10 is searched as text.
    const Case cases[] = {
        {"https://www.google.com/maps/dir/Toronto/Ottawa/@45.1,-76.2,7z/data=!3m1",
         "https://maps.apple.com/directions?source=Toronto&destination=Ottawa&mode=driving"},
        {"https://www.google.com/maps/dir/A/B/C/D",
         "https://maps.apple.com/directions?source=A&waypoint=B&waypoint=C&destination=D&mode=driving"},
        {"https://www.google.com/maps/dir/Union%20Station?travelmode=walking",
         "https://maps.apple.com/directions?destination=Union+Station&mode=walking"},
        {"https://www.google.com/maps/dir/?api=1&destination=Union+Station&travelmode=bicycling",
         "https://maps.apple.com/directions?destination=Union+Station&mode=cycling"},
        {"https://www.google.com/maps/dir/?origin=Home&waypoints=A|%20|B&destination=C&travelmode=transit",
         "https://maps.apple.com/directions?source=Home&waypoint=A&waypoint=B&destination=C&mode=transit"},
        {"https://www.google.com/maps/dir/?destination=C&travelmode=Walking",
         "https://maps.apple.com/directions?destination=C&mode=driving"},
        {"https://maps.google.com/?q=43.65,-79.38", "https://maps.apple.com/place?coordinate=43.65%2C-79.38"},
        {"https://maps.google.com/?q=%2043.65%20,%20-79.38%20", "https://maps.apple.com/place?coordinate=43.65%2C-79.38"},
        {"https://maps.google.com/?q=91,10", "https://maps.apple.com/search?query=91%2C10"},
        {"https://maps.google.com/?q=0x10,1", "https://maps.apple.com/search?query=0x10%2C1"},
        {"https://maps.google.com/?q=-90,180.0", "https://maps.apple.com/place?coordinate=-90%2C180.0"},
        {"https://www.google.ca/maps/search/?api=1&query=coffee", "https://maps.apple.com/search?query=coffee"},
        {"https://www.google.com/maps/place/X?q=second&query=first", "https://maps.apple.com/search?query=first"},
        {"https://www.google.com/maps/place/X?q=second", "https://maps.apple.com/search?query=second"},
        {"https://www.google.com/maps/place/Union+Station/@43.64,-79.38,17z",
         "https://maps.apple.com/search?query=Union+Station"},
        {"https://www.google.com/maps/place/Caf%C3%A9%20%26%20Bar", "https://maps.apple.com/search?query=Caf%C3%A9+%26+Bar"},
        {"https://www.google.com/maps?q=a%2Bb", "https://maps.apple.com/search?query=a+b"},
        {"https://www.google.com/maps?q=%20%20&query=", "<none>"},
        {"https://www.google.com/maps/@43.64,-79.38,15z", "<none>"},
        {"https://www.google.com/maps/dir//@43.6,-79.3", "<none>"},
        {"https://www.google.com/maps/dir/?origin=Home&waypoints=A", "<none>"},
    };
    for (const auto& c : cases) EXPECT_EQ(apple_text(c.google), c.apple) << c.google;
}

TEST(FormPairs, DecodeLikeABrowserAndTakeTheFirstNonBlankValue) {
    auto pairs = form_pairs("a=1&&b=x+y%21&c&=v&bad=%zz%4&d=%FF");
    // Six pairs, because the empty piece between the two & signs is dropped, while "c" without a
    // value and "=v" without a name are kept.
    ASSERT_EQ(pairs.size(), 6u);
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", "x y!"}));
    EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"c", ""}));
    EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"", "v"}));
    // Broken escapes stay as they are written, and a byte that isn't valid UTF-8 becomes the
    // replacement character.
    EXPECT_EQ(pairs[4].second, "%zz%4");
    EXPECT_EQ(pairs[5].second, "\xEF\xBF\xBD");

    const auto link = url("https://maps.google.com/?q=%20&q=later&z=%20a%20");
    // Only the first pair with the name counts. Its value here is blank, which gives no result
    // although a second "q" has one. A value that isn't blank keeps its outer spaces, as "z"
    // shows.
    EXPECT_EQ(param(link, "q"), std::nullopt);  // later pairs are not consulted
    EXPECT_EQ(param(link, "z"), " a ");
    EXPECT_EQ(param(link, "missing"), std::nullopt);
    EXPECT_EQ(param(url("https://maps.google.com/"), "q"), std::nullopt);

    EXPECT_EQ(percent_decode("Union+Station"), "Union Station");
    EXPECT_EQ(percent_decode("a%26b&c"), "a&b");
    // Decoding stops at a bare &, so text that holds one must have it escaped as %26 to come
    // through whole.
    EXPECT_EQ(percent_decode("a&b"), "a");
    // Space becomes +, and * - . _ stay as they are. The tilde and the slash are escaped, and é is
    // written as its two UTF-8 bytes.
    EXPECT_EQ(form_encode("Caf\xC3\xA9 *-._~/"), "Caf%C3%A9+*-._%7E%2F");
}
