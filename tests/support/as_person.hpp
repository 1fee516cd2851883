#pragma once

// Root writes every folder whatever its modes say, so tests of who may write what run their
// cases again as a user without root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace as_person {

inline const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp TMPDIR=/tmp ";

inline std::string self() { return std::filesystem::read_symlink("/proc/self/exe").native(); }

// Why the cases cannot run again as a user without root here, or nothing when they can.
inline std::string why_not() {
    if (::getuid() != 0) return "already running as a person";
    if (std::system((as_nobody + self() + " --gtest_list_tests >/dev/null 2>&1").c_str()) != 0)
        return "this test cannot be run by a user without root here";
    return {};
}

// Checks that the tests matching `filter` all pass as that user (`more` adds options).
inline void run_all_again(const std::string& filter, const std::string& more = {}) {
    if (auto why = why_not(); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(std::system((as_nobody + self() + " --gtest_filter='" + filter + "'" + more).c_str()), 0) << filter;
}

// Checks that exactly `count` tests matching `filter` pass as that user.
inline void run_again(const std::string& filter, int count) {
    if (auto why = why_not(); !why.empty()) GTEST_SKIP() << why;
    const std::string passed = "'\\[  PASSED  \\] " + std::to_string(count) + (count == 1 ? " test" : " tests") + "\\.'";
    EXPECT_EQ(std::system((as_nobody + self() + " --gtest_filter='" + filter + "' | grep -qx " + passed).c_str()), 0)
        << filter;
}

}  // namespace as_person
