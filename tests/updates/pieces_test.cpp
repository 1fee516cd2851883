// The pure pieces of self-update: versions, the feed, signatures and the built-in settings.
#include <gtest/gtest.h>

#include "release_kit.hpp"

#include "config/identity.hpp"
#include "config/updater.hpp"
#include "tallowcreek_desktop_lib/updates/feed.hpp"
#include "tallowcreek_desktop_lib/updates/install_folder.hpp"
#include "tallowcreek_desktop_lib/updates/minisign.hpp"
#include "tallowcreek_desktop_lib/updates/updater.hpp"
#include "tallowcreek_desktop_lib/updates/version.hpp"

namespace {

using namespace tallowcreek_desktop_lib::updates;

// Each text tests one rule: a leading "v" is allowed, all three numbers must be there and no
// fourth, and a number or a numeric pre-release part takes no leading zero ("01.2.3", "1.0.0-01").
// An empty pre-release ("1.0.0-"), an empty part between dots and a leading space are refused too,
// so the parser doesn't trim.
TEST(UpdateVersion, ParsesSemanticVersionsAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
    };
    for (auto [text, ok] : std::initializer_list<Case>{
             {"0.2.1", true}, {"v0.2.2", true}, {"1.0.0-beta.2", true}, {"1.0.0+build.7", true},
             {"1.0.0-rc.1+x", true}, {"1.2", false}, {"1.2.3.4", false}, {"01.2.3", false}, {"1.2.x", false},
             {"", false}, {"1.0.0-", false}, {"1.0.0-01", false}, {"1.0.0-a..b", false}, {" 1.0.0", false}}) {
        EXPECT_EQ(Version::parse(text).has_value(), ok) << text;
    }
}

TEST(UpdateVersion, OrdersReleasesAsSemanticVersionsDo) {
    // Each is older than the next.
    const char* ascending[] = {"0.2.0",        "0.2.1-alpha",  "0.2.1-alpha.1", "0.2.1-alpha.beta", "0.2.1-beta.2",
                               "0.2.1-beta.11", "0.2.1-rc.1",  "0.2.1",         "0.2.10",           "0.10.0",
                               "1.0.0"};
    // Only neighbours are compared: eleven versions give ten pairs. A new entry must therefore go
    // at its exact place in the order.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto older = Version::parse(ascending[i]), newer = Version::parse(ascending[i + 1]);
        // Both must have parsed before the next line dereferences them.
        ASSERT_TRUE(older && newer) << ascending[i];
        EXPECT_LT(*older, *newer) << ascending[i] << " < " << ascending[i + 1];
    }
    // Neither the "v" prefix nor the build part after "+" counts in a comparison.
    EXPECT_EQ(*Version::parse("v0.2.1+build.9"), *Version::parse("0.2.1"));
}

// The feed also carries a build for another platform, listed first, so the test fails if the
// parser takes the first entry instead of the one keyed linux-x86_64.
TEST(UpdateFeed, ReadsTheLinuxBuildOfARelease) {
    auto release = parse_feed(R"({"version": "v0.3.0", "notes": "Faster.", "pub_date": "2026-01-01T00:00:00Z",
        "platforms": {"darwin-x86_64": {"url": "https://x/mac.tar.gz", "signature": "m"},
                      "linux-x86_64": {"url": "https://x/MIRELAN.tar.gz", "signature": "c2ln"}}})");
    ASSERT_TRUE(release) << release.error();
    // The version is kept twice: as the feed wrote it, "v" included, and parsed for comparing.
    EXPECT_EQ(release->version, "v0.3.0");
    EXPECT_EQ(release->parsed, *Version::parse("0.3.0"));
    EXPECT_EQ(release->notes, "Faster.");
    EXPECT_EQ(release->url, "https://x/MIRELAN.tar.gz");
    // The signature is handed on just as it stands in the feed; decoding it is left to
    // `minisign::verify`.
    EXPECT_EQ(release->signature, "c2ln");
}

// The bodies get one step further each time, and the exact sentence shows which check stopped
// them. The order counts: the body with version "soon" has no platforms either, yet the complaint
// must be about its version.
TEST(UpdateFeed, NamesWhatIsMissingOrWrong) {
    struct Case {
        const char* body;
        const char* error;
    };
    // "[1]" is valid JSON but no object, and gets the same sentence as text that isn't JSON. A
    // signature of the wrong type, the number 5, is reported like a missing one.
    for (auto [body, error] : std::initializer_list<Case>{
             {"not json", "The release feed is not a JSON object."},
             {"[1]", "The release feed is not a JSON object."},
             {R"({"version": "soon"})", "The release feed's version \"soon\" is not a semantic version."},
             {R"({"version": "1.0.0"})", "The release feed lists no platforms."},
             {R"({"version": "1.0.0", "platforms": {"windows-x86_64": {}}})",
              "The release feed has no build for linux-x86_64."},
             {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
              "The release feed gives no address for the linux-x86_64 build."},
             {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://x", "signature": 5}}})",
              "The release feed gives no signature for the linux-x86_64 build."}}) {
        auto release = parse_feed(body);
        ASSERT_FALSE(release) << body;
        EXPECT_EQ(release.error(), error) << body;
    }
}

// googletest builds a new fixture for each test, so every test has its own random key pair.
class UpdateSignature : public ::testing::Test {
protected:
    // Must stay declared before `key`: members are initialised in order of declaration, and `key`
    // is read from this pair's public file.
    release_kit::KeyPair maker = release_kit::KeyPair::make();
    minisign::PublicKey key = *minisign::read_public_key(maker.configured());
    // Ends in two control bytes, so the signed data isn't plain text.
    std::string archive = "archive bytes \x01\x02";
};

TEST_F(UpdateSignature, VerifiesHashedAndPlainSignaturesAndGivesTheTrustedComment) {
    // One verifier has to accept both forms: the signature over the archive's hash and the one
    // over the archive itself.
    for (bool hashed : {true, false}) {
        auto trusted = minisign::verify(archive, maker.sign(archive, "timestamp:1\tversion:0.3.0", hashed), key);
        ASSERT_TRUE(trusted) << trusted.error();
        // The trusted comment comes back whole, with its tab and without the "trusted comment: "
        // label.
        EXPECT_EQ(*trusted, "timestamp:1\tversion:0.3.0");
    }
}

TEST_F(UpdateSignature, RefusesOtherKeysAlteredFilesAndAlteredComments) {
    auto stranger = release_kit::KeyPair::make();
    // Another maker's key that happens to carry the same key id: only the signature tells.
    auto impostor = release_kit::KeyPair::make();
    // The id is random and not derived from the key, so it can be copied. With equal ids the
    // impostor gets past the id comparison, and only checking the signature itself can refuse it.
    impostor.id = maker.id;

    std::string good = maker.sign(archive, "version:0.3.0");
    std::string file = release_kit::unbase64(good);
    std::string recommented = file;
    // Works on the decoded file because the trusted comment stands there as plain text. 13 is the
    // length of "version:0.3.0". The archive's signature stays valid; only the second signature,
    // which also covers the comment, stops matching.
    recommented.replace(recommented.find("version:0.3.0"), 13, "version:9.9.9");

    struct Case {
        std::string name;
        std::string data;
        std::string signature;
        std::string error;
    };
    // Each kind of refusal has its own sentence, so a case also proves which check caught it. The
    // last text is valid Base64 but holds two lines where a signature file has four.
    for (const auto& c : std::vector<Case>{
             {"another key", archive, stranger.sign(archive, "version:0.3.0"),
              "The update was signed with another key than the one this version trusts."},
             {"same id, other key", archive, impostor.sign(archive, "version:0.3.0"),
              "The update signature does not match the downloaded file."},
             {"altered file", archive + "!", good, "The update signature does not match the downloaded file."},
             {"altered comment", archive, release_kit::base64(recommented),
              "The update signature's trusted comment was altered."},
             {"not base64", archive, "***", "The update signature is not valid Base64."},
             {"not a signature", archive, release_kit::base64("untrusted comment: x\nabc\n"),
              "The update signature is not a minisign signature."}}) {
        auto verified = minisign::verify(c.data, c.signature, key);
        ASSERT_FALSE(verified) << c.name;
        EXPECT_EQ(verified.error(), c.error) << c.name;
    }
}

// A field must start a word and have its value right after the colon. "subversion:1.0.0" and
// "profile:x" contain "version:" and "file:" but don't count, and "version: 0.3.0" reads as
// absent, not as empty. Tabs and spaces both separate fields.
TEST(UpdateSignedFields, AreTheVersionAndFileFieldsOfTheTrustedComment) {
    struct Case {
        const char* comment;
        std::optional<std::string> version;
        std::optional<std::string> file;
    };
    for (const auto& [comment, version, file] : std::initializer_list<Case>{
             {"timestamp:1700000000\tfile:MIRELAN.tar.gz\tversion:0.3.0", "0.3.0", "MIRELAN.tar.gz"},
             {"version:1.0.0 timestamp:5", "1.0.0", std::nullopt},
             {"timestamp:1700000000\tfile:MIRELAN.tar.gz", std::nullopt, "MIRELAN.tar.gz"},
             {"version: 0.3.0 file: x", std::nullopt, std::nullopt},
             {"subversion:1.0.0 profile:x", std::nullopt, std::nullopt}}) {
        EXPECT_EQ(minisign::signed_version(comment), version) << comment;
        EXPECT_EQ(minisign::signed_file(comment), file) << comment;
    }
}

// Everything under /usr belongs to the package manager except /usr/local. Dots are resolved first:
// "/usr/local/lib/../../lib/mirelan" becomes "/usr/lib/mirelan" and is kept, while
// "/usr/../home/..." leaves /usr and isn't. Whole folder names are compared, so "/usrs" is not
// "/usr".
TEST(UpdateInstallFolder, APackageManagersFolderIsNeverOurs) {
    struct Case {
        const char* folder;
        bool kept;
    };
    for (auto [folder, kept] : std::initializer_list<Case>{{"/usr/lib/mirelan", true},
                                                           {"/usr", true},
                                                           {"/usr/local/lib/../../lib/mirelan", true},
                                                           {"/usr/local/lib/mirelan", false},
                                                           {"/usrs/lib/mirelan", false},
                                                           {"/usr/../home/ann/.local/lib/mirelan", false},
                                                           {"/opt/mirelan", false}}) {
        EXPECT_EQ(kept_by_package_manager(folder), kept) << folder;
    }
}

TEST(UpdateSettings, AreTheApplicationsOwnAndUsable) {
    auto settings = built_in_settings();
    // The version is spelled out here, so raising the application's version means changing this
    // line too.
    EXPECT_EQ(settings.current_version, "0.2.1");
    // Stops the test if the list is empty, as the next lines read its first element.
    ASSERT_EQ(settings.endpoints.size(), 1u);
    EXPECT_TRUE(settings.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(settings.endpoints[0].ends_with("/tallowcreek-desktop/releases/latest/download/latest.json"));
    EXPECT_TRUE(settings.require_signed_version);
    EXPECT_EQ(config::updater::windows_install_mode, "passive");
    EXPECT_TRUE(minisign::read_public_key(settings.pubkey).has_value());
    // Checks the settings as a whole: the updater must accept the very values the application
    // ships with.
    EXPECT_TRUE(Updater::make(settings).has_value());
}

}  // namespace
