/*
 * Checks that say can be returned from functions with different Result types, and that system
 * errors become the right wording in two places. plain_io gives a short phrase, while io gives
 * advice for permission errors and the system's own text otherwise.
 */
#include <cerrno>
#include <system_error>

#include <gtest/gtest.h>

#include "tc_agent/desk/say.hpp"
#include "tc_agent/policy/policy.hpp"

using tc_agent::Result;
using tc_agent::paths::Denied;

namespace {

std::error_code os(int number) { return {number, std::system_category()}; }

// The return statement relies on say converting to whichever Result the function declares.
Result<int> refuse_int() { return tc_agent::desk::say("No."); }
Result<std::string> refuse_text() { return tc_agent::desk::say(""); }

}  // namespace

TEST(Refusals, SayServesEveryResultType) {
    EXPECT_EQ(refuse_int().error(), Denied::say("No."));
    EXPECT_EQ(refuse_text().error().message(), "");
}

TEST(Refusals, PlainIoAndIoTellErrorKindsApart) {
    struct Case {
        std::error_code error;
        const char* plain;
        const char* io;
    };
    const char* advice =
        "This computer won't let the app open that. On a Mac, check System Settings, Privacy & Security, Files and "
        "Folders.";
    // Permission errors must be recognised in both the system and generic categories. The stream
    // error has the number 1, the same as EPERM, so comparing bare numbers without the category
    // would mistake it for a permission problem.
    const Case cases[] = {
        {os(ENOENT), "not found (is the drive connected?)", "No such file or directory (os error 2)"},
        {os(EACCES), "Windows or macOS won't let this app open it", advice},
        {os(EPERM), "Windows or macOS won't let this app open it", advice},
        {os(EISDIR), "can't be opened", "Is a directory (os error 21)"},
        {std::make_error_code(std::errc::permission_denied), "Windows or macOS won't let this app open it", advice},
        {std::make_error_code(std::io_errc::stream), "can't be opened", "iostream error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tc_agent::policy::plain_io(c.error), c.plain) << c.error.message();
        EXPECT_EQ(tc_agent::desk::io(c.error).message(), c.io) << c.error.message();
    }
}
