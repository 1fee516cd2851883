/*
 * Pins the sentences that Denied values give to people, and the rounding used when a file is over
 * the size limit. Both tests run through tables, so a change of wording or arithmetic shows up as
 * one failing row.
 */
#include "tc_agent/paths/denied.hpp"

#include <gtest/gtest.h>

using tc_agent::paths::Denied;

TEST(Denied, EachKindHasItsSentence) {
    struct Case {
        Denied denied;
        const char* sentence;
    };
    // Details given to a factory, such as a name, a type list or sizes in MB, are placed in the
    // sentence; say passes its text through unchanged, even when empty.
    const Case cases[] = {
        {Denied::not_absolute(), "Give the full path, starting from a drive or a shared folder."},
        {Denied::bad_name("a:b"), "\"a:b\" isn't a name Windows allows for a file or folder."},
        {Denied::not_shared(), "That isn't in a folder your company has shared with the assistant."},
        {Denied::blocked(), "Your company has blocked that folder."},
        {Denied::system_folder(), "System folders are off limits."},
        {Denied::wrong_type("pdf, txt"), "The assistant can only read and save these file types: pdf, txt."},
        {Denied::too_big(3, 2), "That file is 3 MB; the limit is 2 MB."},
        {Denied::read_only(), "That folder is shared read-only."},
        {Denied::name_taken(), "A file with that name is already there. Pick another name."},
        {Denied::not_found(), "Not found."},
        {Denied::not_folder(), "Expected a folder."},
        {Denied::not_file(), "Expected a file."},
        {Denied::say(""), ""},
        {Denied::say("As it stands."), "As it stands."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.denied.message(), c.sentence);
}

TEST(Denied, TooBigRoundsTheSizeUpAndTheLimitDown) {
    struct Case {
        std::uint64_t size, limit, size_mb, limit_mb;
    };
    // One MB is 1,048,576 bytes. A file of 2,097,153 bytes against a limit of 2,097,152 gives 3
    // and 2; rounding both the same way could print equal numbers for a refused file. A limit
    // below one MB shows as 0.
    const Case cases[] = {
        {2'097'153, 2'097'152, 3, 2},
        {41'943'041, 41'943'040, 41, 40},
        {41'943'040, 41'943'041, 40, 40},
        {0, 1'048'575, 0, 0},
    };
    for (const auto& c : cases) {
        auto d = Denied::too_big_bytes(c.size, c.limit);
        EXPECT_EQ(d.size_mb(), c.size_mb) << c.size;
        EXPECT_EQ(d.limit_mb(), c.limit_mb) << c.limit;
    }
}
