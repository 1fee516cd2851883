/*
 * Runs the bodies behind the Computer access page without a window and follows a choice to the
 * places where it ends up. A test typically links the station to a test peer, seeds its state and
 * calls a body, then compares the station, the saved file, the journal entries and the lines the
 * peer received. Limits have to be set before a save, because the save is refused or capped by
 * those in force at that moment. A refusal comes back as text for the person and leaves the stored
 * choice as it was. The folder chooser is replaced by a function that answers through a one-shot
 * channel.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "peer/peer.hpp"
#include "rig.hpp"
#include "tallowcreek_desktop_lib/desk/link.hpp"
#include "tallowcreek_desktop_lib/desk/page_commands.hpp"
#include "tallowcreek_desktop_lib/desk/saved_file.hpp"
#include "tallowcreek_desktop_lib/desk/web.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tallowcreek_desktop_lib::desk;
using nlohmann::json;
using tc_agent::desk::Always;
using tc_agent::desk::Kind;
using tc_agent::desk::Level;
using tc_agent::paths::Denied;

// The rig has to stay the first member: work and photos are made inside its directory while the
// fixture is being built, and members are initialised in the order they are declared.
struct Page : testing::Test {
    tc_test::Rig rig;
    tc_peer::Peer peer{tc_peer::Options{.hold_cap = 200ms}};
    std::filesystem::path work = rig.dir.mkdir("work");
    std::filesystem::path photos = rig.dir.mkdir("photos");

    // Makes both sides agree: the peer knows the key by its SHA-256, the station holds the key
    // itself and the peer's address. It also sets the limits, so a test that wants others must
    // pass them here or set them afterwards.
    void link(Level most = Level::full, bool may_skip = true, bool whole = true) {
        const std::string key = "tck_" + std::string(43, 'k');
        peer.register_key(tc_peer::sha256_hex(key), "c-1", "Anna's desk");
        ASSERT_TRUE(rig.station.with([&](Inner& inner) {
            inner.saved.link = Link{peer.base(), "c-1", "Anna's desk", key};
            inner.limits = {most, may_skip, whole};
        }));
    }
    // A copy to compare at leisure, with the saved part and the skip flag alone. The other fields
    // have their defaults, so limits or the present activity can't be read from it.
    Inner state() {
        return rig.station.with([](Inner& inner) {
            Inner copy;
            copy.saved = inner.saved;
            copy.skip = inner.skip;
            return copy;
        }).value();
    }
    std::vector<std::string> lines() { return peer.log_lines(); }
    static json picked(std::vector<std::pair<std::filesystem::path, std::string>> folders,
                       json whole = nullptr, bool skip = false) {
        // An explicit array, because a default json is null and an empty choice has to be sent as
        // an empty list.
        json list = json::array();
        for (const auto& [root, level] : folders) list.push_back({{"root", root.string()}, {"level", level}});
        return {{"folders", list}, {"whole", whole}, {"skip", skip}};
    }
};

// Without a link there is no name from the workspace, so the computer's own is shown. The level is
// null, which differs from a level of look: no access is allowed yet.
TEST_F(Page, TheViewAnswersUnlinkedWithTheComputersOwnName) {
    auto view = desk_view(rig.station, true);
    ASSERT_TRUE(view);
    const json expected = {
        {"always", json::array()}, {"chosen", false}, {"folders", json::array()},
        {"limits", {{"level", nullptr}, {"may_skip", false}, {"whole", false}}},
        {"linked", false}, {"mac", true}, {"name", computer_name()}, {"night", true}, {"now", ""},
        {"sandboxed", true}, {"skip", false}, {"trouble", ""}, {"whole", nullptr},
    };
    EXPECT_EQ(*view, expected);
}

// Folders under the home directory get a short name while path keeps the full one, which the page
// needs to send them back. A folder elsewhere, such as /srv/shared, has the same text for both.
TEST_F(Page, TheViewShowsTheSavedChoiceWithHomePathsShort) {
    link(Level::change, false, true);
    ASSERT_TRUE(rig.station.with([&](Inner& inner) {
        inner.saved.rules.folders = {{work, Level::change}, {"/srv/shared", Level::look}};
        inner.saved.rules.whole = Level::look;
        inner.saved.rules.always = {{work, Kind::run, "make test"}, {work, Kind::delete_, std::nullopt}};
        inner.saved.chosen = true;
        inner.now = "Change notes.txt";
        inner.trouble = "MIRELAN answered with an error (500 Internal Server Error). Trying again.";
    }));
    auto view = desk_view(rig.station, false).value();
    EXPECT_EQ(view["name"], "Anna's desk");
    EXPECT_EQ(view["linked"], true);
    EXPECT_EQ(view["chosen"], true);
    EXPECT_EQ(view["whole"], "look");
    EXPECT_EQ(view["now"], "Change notes.txt");
    EXPECT_EQ(view["limits"], (json{{"level", "change"}, {"may_skip", false}, {"whole", true}}));
    EXPECT_EQ(view["folders"], (json{{{"level", "change"}, {"name", "~/work"}, {"path", work.string()}},
                                     {{"level", "look"}, {"name", "/srv/shared"}, {"path", "/srv/shared"}}}));
    EXPECT_EQ(view["always"], (json{{{"command", "make test"}, {"in", "~/work"}, {"kind", "run"}},
                                    {{"command", nullptr}, {"in", "~/work"}, {"kind", "delete"}}}));
}

// The list form has its places fixed as folders, whole, skip. In the object form whole may be left
// out and unknown fields are ignored, but folders and skip are required. Level names are
// case-sensitive, and control characters in a wrong value are escaped in the error text.
TEST_F(Page, PickedIsReadAsAnObjectOrAListOfThree) {
    struct Case {
        json value;
        std::string error;  // empty: read
    } cases[] = {
        {{{"folders", json::array()}, {"skip", false}}, ""},
        {{{"folders", json::array()}, {"skip", true}, {"whole", "full"}, {"other", 1}}, ""},
        {json::array({json::array(), nullptr, false}), ""},
        {{{"skip", false}}, "missing field `folders`"},
        {{{"folders", json::array()}}, "missing field `skip`"},
        {{{"folders", json::array()}, {"skip", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
        {{{"folders", json::array()}, {"skip", "y\ts\x7f"}}, "invalid type: string \"y\\ts\\u{7f}\", expected a boolean"},
        {{{"folders", {{{"root", "/x"}}}}, {"skip", false}}, "missing field `level`"},
        {{{"folders", json::array()}, {"skip", false}, {"whole", "Full"}},
         "unknown variant `Full`, expected one of `look`, `change`, `full`"},
        {json::array({json::array(), nullptr}), "invalid length 2, expected struct Picked with 3 elements"},
        {json(5), "invalid type: integer `5`, expected struct Picked"},
    };
    for (const auto& c : cases) {
        auto read = read_picked(c.value);
        if (c.error.empty()) {
            // The streamed part is evaluated when the check fails, so error() isn't called on a
            // successful read.
            EXPECT_TRUE(read) << c.value.dump() << ": " << read.error();
        } else {
            ASSERT_FALSE(read) << c.value.dump();
            EXPECT_EQ(read.error(), c.error) << c.value.dump();
        }
    }
    auto full = read_picked({{"folders", {{{"root", "/x"}, {"level", "change"}}}}, {"skip", true}, {"whole", "full"}});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->folders.at(0).level, Level::change);
    EXPECT_EQ(full->whole, Level::full);
    EXPECT_TRUE(full->skip);
}

// An absent level refuses even an empty choice. The other two cases exceed one limit each while
// the rest are open, so the error can come from that limit alone.
TEST_F(Page, SavingIsRefusedBeyondTheOwnersLimits) {
    struct Case {
        tc_agent::desk::Limits limits;
        json picked;
        std::string error;
    } cases[] = {
        {{std::nullopt, true, true}, picked({}), "An owner has turned computer access off for you."},
        {{Level::full, true, false}, picked({}, "look"),
         "Only folders you pick can be opened. An owner can allow the whole computer."},
        {{Level::full, false, true}, picked({}, nullptr, true), "An owner has to allow running without asking."},
    };
    // Has to come before the loop, since it sets the limits to their widest and the loop then
    // replaces them.
    link();
    for (const auto& c : cases) {
        ASSERT_TRUE(rig.station.with([&](Inner& inner) { inner.limits = c.limits; }));
        auto saved = desk_save(rig.host, rig.station, c.picked);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.error);
    }
    // A refusal must leave no trace: nothing chosen, no file written, and the window still open so
    // the person can correct the choice.
    EXPECT_FALSE(state().saved.chosen);
    EXPECT_FALSE(std::filesystem::exists(rig.file()));
    EXPECT_TRUE(rig.closed.empty());
}

TEST_F(Page, AFolderThatCannotBeOpenedNamesItself) {
    link();
    rig.dir.write("notes.txt", "x");
    // The first folder is fine and the second is a file. The save is refused as a whole, so the
    // good folder isn't stored either.
    auto saved = desk_save(rig.host, rig.station, picked({{work, "look"}, {rig.dir.path() / "notes.txt", "look"}}));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "~/notes.txt: " + Denied::not_folder().message());
    EXPECT_TRUE(state().saved.rules.folders.empty());
}

// The owner's limit is change, so full is stored as change for work. The link resolves to that
// same folder, so it adds no second entry, and its look doesn't lower the level; photos stays at
// look, below the limit.
TEST_F(Page, SavingCapsLevelsKeepsAFolderOnceLogsAndTellsTheCompany) {
    link(Level::change);
    std::filesystem::create_directory_symlink(work, rig.dir.path() / "work-link");
    auto saved = desk_save(rig.host, rig.station,
                           picked({{work, "full"}, {rig.dir.path() / "work-link", "look"}, {photos, "look"}}, nullptr, true));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, nullptr);

    const Inner now = state();
    const std::vector<tc_agent::desk::FolderGrant> expected = {{work, Level::change}, {photos, Level::look}};
    EXPECT_EQ(now.saved.rules.folders, expected);
    EXPECT_TRUE(now.saved.chosen);
    // Running without asking holds in the running station but stays out of the saved rules, so it
    // ends with the app.
    EXPECT_TRUE(now.skip);
    EXPECT_FALSE(now.saved.rules.skip);
    EXPECT_EQ(rig.closed, std::vector<std::string>{"computer"});

    // The file holds the choice, with running without asking left out.
    auto file = read_saved(tc_test::read_file(rig.file()));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->rules.folders, expected);
    EXPECT_FALSE(file->rules.skip);

    auto entries = rig.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, "access_set");
    EXPECT_EQ(entries[0].data, (json{{"folders", {{{"level", "change"}, {"root", work.string()}},
                                                  {{"level", "look"}, {"root", photos.string()}}}},
                                     {"skip", true},
                                     {"whole", nullptr}}));
    EXPECT_EQ(lines(), (std::vector<std::string>{"Opened ~/work (Look and change), ~/photos (Look only)",
                                                 "Turned on running without asking, until the app closes"}));

    // Saving again with running without asking still on tells only the choice.
    ASSERT_TRUE(desk_save(rig.host, rig.station, picked({}, "full", true)));
    // The whole computer is capped in the same way as a folder: full becomes change.
    EXPECT_EQ(state().saved.rules.whole, Level::change);
    EXPECT_EQ(lines().back(), "Opened the whole computer (Look and change)");
    ASSERT_TRUE(desk_save(rig.host, rig.station, picked({{work, "look"}})));
    EXPECT_EQ(lines().back(), "Turned off running without asking");
    // Two lines from the first save, one from the second, and two from the third, which opens a
    // folder and turns off running without asking.
    EXPECT_EQ(lines().size(), 5u);
}

// An "always" answer lives as long as a folder that contains its place. With work open, the one
// for work/src stays and the one for photos goes; with nothing open, none is left.
TEST_F(Page, SavingNothingClosesEverythingAndDropsTheAlwaysAnswers) {
    link();
    ASSERT_TRUE(rig.station.with([&](Inner& inner) {
        inner.saved.rules.folders = {{work, Level::full}};
        inner.saved.rules.always = {{work / "src", Kind::change, std::nullopt}, {photos, Kind::delete_, std::nullopt}};
    }));
    // Folders alone keep the always answers inside them.
    ASSERT_TRUE(desk_save(rig.host, rig.station, picked({{work, "full"}})));
    EXPECT_EQ(state().saved.rules.always, (std::vector<Always>{{work / "src", Kind::change, std::nullopt}}));
    ASSERT_TRUE(desk_save(rig.host, rig.station, picked({})));
    const Inner now = state();
    EXPECT_TRUE(now.saved.rules.folders.empty());
    EXPECT_TRUE(now.saved.rules.always.empty());
    // Closing everything is a choice too, so the station still counts as having been set up.
    EXPECT_TRUE(now.saved.chosen);
    EXPECT_EQ(lines().back(), "Closed everything on this computer");
}

TEST_F(Page, ForgettingTakesBackOneAlwaysAnswer) {
    link();
    ASSERT_TRUE(rig.station.with([&](Inner& inner) {
        inner.saved.rules.always = {{work, Kind::run, "make"}, {photos, Kind::change, std::nullopt}};
    }));
    // Two answers have the indexes 0 and 1, so 2 is past the end. That is no error, but nothing is
    // removed, written to the journal or sent to the peer.
    EXPECT_EQ(desk_forget(rig.host, rig.station, 2).value(), nullptr);
    EXPECT_EQ(state().saved.rules.always.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(rig.log()));
    EXPECT_TRUE(lines().empty());

    EXPECT_EQ(desk_forget(rig.host, rig.station, 0).value(), nullptr);
    EXPECT_EQ(state().saved.rules.always, (std::vector<Always>{{photos, Kind::change, std::nullopt}}));
    auto file = read_saved(tc_test::read_file(rig.file()));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->rules.always.size(), 1u);
    auto entries = rig.entries();
    // One entry in all, which also shows that the call with index 2 added none.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, "always_removed");
    EXPECT_EQ(entries[0].data, (json{{"command", "make"}, {"in", work.string()}, {"kind", "run"}}));
    EXPECT_EQ(lines(), std::vector<std::string>{"Took back an \"always\" answer in ~/work"});
}

TEST_F(Page, PickingGivesTheChosenFoldersWithoutStoringThem) {
    auto answering = [](platform::FolderAnswer answer, platform::FolderRequest* seen) {
        return [answer, seen](platform::FolderRequest request) {
            if (seen) *seen = request;
            auto [sender, receiver] = platform::OneShot<platform::FolderAnswer>::make();
            sender.send(answer);
            return std::move(receiver);
        };
    };
    platform::FolderRequest seen;
    auto both = desk_pick(answering(std::vector<platform::ChosenFolder>{work, photos}, &seen));
    ASSERT_TRUE(both) << both.error();
    EXPECT_EQ(*both, (json{{{"name", "~/work"}, {"path", work.string()}}, {{"name", "~/photos"}, {"path", photos.string()}}}));
    EXPECT_EQ(seen.title, "Pick the folders MIRA may open");
    EXPECT_TRUE(seen.several);
    EXPECT_EQ(seen.parent_label, "computer");
    EXPECT_EQ(seen.start, std::filesystem::path(std::getenv("HOME")));
    EXPECT_TRUE(state().saved.rules.folders.empty());

    // A cancelled dialog gives an empty list, not an error.
    EXPECT_EQ(desk_pick(answering(std::nullopt, nullptr)).value(), json::array());
    // One folder that can't be used fails the whole pick, although work is fine, and the error
    // text is passed on unchanged.
    auto remote = desk_pick(answering(std::vector<platform::ChosenFolder>{work, std::unexpected(std::string("not here"))}, nullptr));
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error(), "not here");
    auto missing = desk_pick(answering(std::vector<platform::ChosenFolder>{rig.dir.path() / "gone"}, nullptr));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), Denied::not_found().message());

    auto closed = desk_pick([](platform::FolderRequest) {
        auto [sender, receiver] = platform::OneShot<platform::FolderAnswer>::make();
        // The explicit move is needed: receiver is a structured binding, which a return statement
        // doesn't move by itself.
        return std::move(receiver);  // the sender goes without an answer
    });
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "Something went wrong in the app. Try again.");
}

}  // namespace
