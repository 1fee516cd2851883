// The restart after an update replaces the process with the installed program; what it
// says about failing belongs only to a restart that came back.
#include <gtest/gtest.h>

#include "tallowcreek_desktop_lib/updates/app_updates.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(UpdateRestart, ASuccessfulRestartSaysNothingAboutFailing) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    if (std::getenv("TC_RESTART_PROBE")) {
        // The restarted process only lists this file's tests, so it ends at once.
        platform::App app(platform::AppInfo{"com.example.restart", "Restart test", "0.2.1"},
                          {self, "--gtest_list_tests"});
        tallowcreek_desktop_lib::updates::app_env(app).restart();
        ADD_FAILURE() << "the restart came back";
        return;
    }
    const std::string command =
        "TC_RESTART_PROBE=1 '" + self + "' --gtest_filter=UpdateRestart.ASuccessfulRestartSaysNothingAboutFailing 2>&1";
    std::string said;
    FILE* probe = popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    char buffer[512];
    while (fgets(buffer, sizeof buffer, probe)) said += buffer;
    int status = pclose(probe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    // The listing shows the restarted process ran; the failure sentence never appears.
    EXPECT_NE(said.find("UpdateRestart.\n  ASuccessfulRestartSaysNothingAboutFailing"), std::string::npos) << said;
    EXPECT_EQ(said.find("restart failed"), std::string::npos) << said;
}

}  // namespace
