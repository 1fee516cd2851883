#pragma once

// Root writes every folder whatever its modes say, so tests of who may write what run their
// cases again as a user without root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace as_person {

// Skips when already not root or when the test cannot be run by such a user here; else
// checks that exactly `count` tests matching `filter` pass as that user.
inline void run_again(const std::string& filter, int count) {
    if (::getuid() != 0) GTEST_SKIP() << "already running as a person";
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp TMPDIR=/tmp ";
    auto self = std::filesystem::read_symlink("/proc/self/exe").native();
    if (std::system((as_nobody + self + " --gtest_list_tests >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "this test cannot be run by a user without root here";
    const std::string passed = "'\\[  PASSED  \\] " + std::to_string(count) + (count == 1 ? " test" : " tests") + "\\.'";
    EXPECT_EQ(std::system((as_nobody + self + " --gtest_filter='" + filter + "' | grep -qx " + passed).c_str()), 0)
        << filter;
}

}  // namespace as_person
