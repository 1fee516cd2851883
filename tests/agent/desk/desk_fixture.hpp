#pragma once

// The folder tree most desk tests start from: a home folder in a private temporary folder
// with HOME pointed at it, and a project folder "Work" in it opened at one level, the whole
// computer closed.

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tc_agent/desk/desk.hpp"
#include "tc_agent/util/fd.hpp"

namespace tc_test {

// A text that the content rules take for a private key.
inline const char* key_block =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
    "-----END OPENSSH PRIVATE KEY-----\n";

// While it lives, no file of this process may grow past `bytes`: a write beyond fails as it
// does on a full disk, and nothing of the machine's own disks is filled.
class SmallDisk {
public:
    explicit SmallDisk(rlim_t bytes) {
        old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit small = old_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~SmallDisk() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_signal_);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

private:
    rlimit old_{};
    sighandler_t old_signal_;
};

class DeskFolder : public ::testing::Test {
protected:
    // `home_at` is the home folder's place in the temporary folder.
    explicit DeskFolder(const std::string& home_at = "home", tc_agent::desk::Level opened = tc_agent::desk::Level::full)
        : home(dir.mkdir(home_at)), env("HOME", home.c_str()), work(dir.mkdir(home_at + "/Work")) {
        desk.rules.folders = {{work, opened}};
        desk.limits = {tc_agent::desk::Level::full, false, false};
    }

    // Writes a file at `relative` in Work, folders made as needed.
    std::filesystem::path put(const std::string& relative, const std::string& content = "x") const {
        return dir.write((std::filesystem::relative(work, dir.path()) / relative).string(), content);
    }

    // What a file holds, read without following a link; "(unreadable)" when it can't be.
    static std::string read(const std::filesystem::path& path) {
        auto opened = tc_agent::util::open_nofollow(path.string());
        if (!opened) return "(unreadable)";
        return tc_agent::util::read_all(opened->fd.get()).value_or("(unreadable)");
    }

    TempDir dir;
    std::filesystem::path home;
    ScopedEnv env;
    std::filesystem::path work;
    tc_agent::desk::Desk desk;
};

}  // namespace tc_test
