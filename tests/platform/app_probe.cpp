// A tiny application for app_test: it reports on standard output what the platform did.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "tc_agent/audit/audit_queue.hpp"

namespace {

// Entries are counted only after a successful read. With just descriptors 0, 1 and 2 open, the
// folder lists six entries and the result is 3.
int open_descriptors() {
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    while (fds && ::readdir(fds)) ++count;
    if (fds) ::closedir(fds);
    return count - 3;  // ".", ".." and the listing's own
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const char* id = std::getenv("PROBE_ID");
    const char* marker = std::getenv("PROBE_MARKER");
    const char* log = std::getenv("PROBE_LOG");
    platform::App app({id ? id : "com.example.probe", "Probe", "1.0"}, args);
    app.on_setup([&](platform::App& a) -> platform::Expected<void> {
        // Starts at 1 to leave out the program's name; the brackets keep "a b" distinguishable
        // from two arguments.
        std::string joined;
        for (std::size_t i = 1; i < a.args().size(); ++i) joined += " [" + a.args()[i] + "]";
        // The queue is closed again at the end of this block, and a failure here ends setup before
        // anything is printed.
        if (log) {
            auto queue = tc_agent::audit::AuditQueue::open(log, "probe");
            if (!queue || !queue->append("probe_started", nlohmann::json::object()))
                return std::unexpected("the log could not be written");
        }
        std::printf("setup %d%s\n", static_cast<int>(getpid()), joined.c_str());
        if (std::getenv("PROBE_COUNT_FDS")) std::printf("fds %d\n", open_descriptors());
        // Output to a pipe is buffered, and a restart by exec would lose whatever had not been
        // flushed.
        std::fflush(stdout);
        if (a.args().size() > 1 && a.args()[1] == "fail") return std::unexpected("it was asked to fail");
        // The marker file is written before the restart, so the second run finds it and does not
        // restart again.
        if (a.args().size() > 1 && a.args()[1] == "restart" && marker && !std::filesystem::exists(marker)) {
            std::ofstream(marker) << "1";
            // As a library would: a descriptor without close-on-exec.
            (void)::open("/dev/urandom", O_RDONLY);
            // Returns only if the restart failed; setup then still succeeds, and the application
            // keeps running.
            auto why = a.restart();
            std::printf("restart failed: %s\n", why.c_str());
            std::fflush(stdout);
        }
        return {};
    });
    app.on_second_launch([](platform::App& a, std::vector<std::string> second, std::string cwd) {
        std::string joined;
        for (std::size_t i = 1; i < second.size(); ++i) joined += " [" + second[i] + "]";
        std::printf("second%s in %s\n", joined.c_str(), cwd.c_str());
        std::fflush(stdout);
        // The unusual exit status 3 lets the test tell this requested end from a normal one or a
        // failed setup.
        if (second.size() > 1 && second[1] == "quit") a.quit(3);
    });
    return app.run();
}
