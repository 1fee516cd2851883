// What the sandbox costs a command, side by side in one run: a plain `sh -c true`, bare
// bubblewrap with the namespaces ours uses, and our sandboxed `true` with and without a
// network of its own, for roots that hold 10 and 500 files with secret names. Then where
// the time goes: reading the folders and making the plan, the walk of /etc and the server
// folders (made afresh and kept),
// the mounts, and pasta. Goal: the sandboxed `true` at most 2x bare bubblewrap's time.
//
// Run by hand: cmake --build build --target bench_command && build/bench/command/bench_command [runs]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tc_agent/command/run.hpp"
#include "tc_agent/command/sandbox.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// The median of `runs` timings: other work on the machine shows as outliers, not as cost.
template <typename Once>
double median_ms(int runs, Once once) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        once();
        times.push_back(ms_since(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void spawn_and_wait(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::abort();
    int status;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
}

std::vector<std::string> bare_bwrap(bool network) {
    std::vector<std::string> args{"/usr/bin/bwrap", "--unshare-pid"};
    if (network) args.emplace_back("--unshare-net");
    args.insert(args.end(), {"--die-with-parent", "--new-session", "--cap-drop", "ALL", "--ro-bind", "/", "/", "--dev",
                             "/dev", "--proc", "/proc", "--", "/bin/true"});
    return args;
}

struct Setup {
    fs::path home;
    tc_agent::command::Fence fence;
    fs::path scratch;
};

// Secret-named files spread over folders of ten, the way projects hold keys and fixtures,
// each folder with one ordinary file beside them.
Setup make(const fs::path& base, int secrets) {
    Setup setup;
    setup.home = base / "home";
    fs::path work = setup.home / "Work";
    fs::create_directories(work / "site");
    for (int i = 0; i < secrets; ++i) {
        fs::path folder = work / ("folder" + std::to_string(i / 10));
        fs::create_directories(folder);
        std::ofstream(folder / ("key" + std::to_string(i) + ".pem")) << "x";
        std::ofstream(folder / "README.md") << "x";
    }
    setup.fence = {work / "site", {work}, {}, {setup.home / ".local/share/mirelan"}};
    setup.scratch = setup.home / ".local/share/mirelan/scratch";
    fs::create_directories(setup.scratch);
    return setup;
}

void sandboxed_true(const Setup& setup) {
    std::atomic<bool> cancel{false};
    auto ran = tc_agent::command::run(setup.fence.folder, "true", setup.fence, setup.scratch, 10, cancel);
    if (!ran || ran->code != 0) {
        std::fprintf(stderr, "run failed: %s\n", ran ? ran->output.c_str() : ran.error().message().c_str());
        std::exit(1);
    }
}

std::size_t mounts(const std::vector<std::string>& args) {
    return static_cast<std::size_t>(std::count_if(args.begin(), args.end(), [](const std::string& arg) {
        return arg == "--ro-bind" || arg == "--ro-bind-try" || arg == "--bind" || arg == "--tmpfs" ||
               arg == "--remount-ro";
    }));
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 40;
    char pattern[] = "/tmp/tc-bench-command-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    fs::path base = fs::canonical(pattern);

    // Warm the caches of the programs before anything is timed.
    spawn_and_wait({"/bin/sh", "-c", "true"});
    spawn_and_wait(bare_bwrap(true));

    double sh = median_ms(runs, [] { spawn_and_wait({"/bin/sh", "-c", "true"}); });
    double bare = median_ms(runs, [] { spawn_and_wait(bare_bwrap(false)); });
    double bare_net = median_ms(runs, [] { spawn_and_wait(bare_bwrap(true)); });
    std::printf("median of %d runs, ms\n", runs);
    std::printf("%-44s %8.2f\n", "sh -c true", sh);
    std::printf("%-44s %8.2f\n", "bare bwrap, pid namespace", bare);
    std::printf("%-44s %8.2f\n", "bare bwrap, pid and network namespaces", bare_net);

    for (int secrets : {10, 500}) {
        Setup setup = make(base / std::to_string(secrets), secrets);
        setenv("HOME", setup.home.c_str(), 1);
        sandboxed_true(setup);

        tc_agent::command::set_own_network_for_tests(false);
        double shared = median_ms(runs, [&] { sandboxed_true(setup); });
        tc_agent::command::set_own_network_for_tests(true);
        double own = median_ms(runs, [&] { sandboxed_true(setup); });

        std::size_t plan_mounts = 0;
        double planning = median_ms(runs, [&] {
            auto scene = tc_agent::command::survey(setup.fence, setup.scratch, setup.home, "/bin/true");
            plan_mounts = mounts(tc_agent::command::sandbox_args(setup.fence, setup.scratch, setup.home, scene, {}, "true"));
        });
        std::printf("\n%d secret files in the roots (%zu mounts in the plan)\n", secrets, plan_mounts);
        std::printf("%-44s %8.2f  %4.1fx bare bwrap\n", "sandboxed true, own network through pasta", own, own / bare_net);
        std::printf("%-44s %8.2f  %4.1fx bare bwrap\n", "sandboxed true, host network (scope only)", shared, shared / bare);
        std::printf("  %-42s %8.2f\n", "surveying and planning (system walk kept)", planning);
        std::printf("  %-42s %8.2f\n", "mounts, helper and zsh (rest, host network)", shared - bare - planning);
        std::printf("  %-42s %8.2f\n", "pasta (own network less host network)", own - shared - (bare_net - bare));
    }

    // The walk of the system folders: made once, then kept while their change times stay.
    Setup setup = make(base / "walk", 0);
    auto first = Clock::now();
    const char* settings = "/etc/tc-bench-command-touch";
    fs::create_directory(settings);  // a change of /etc makes the next survey walk it again
    auto survey_once = [&] { return tc_agent::command::survey(setup.fence, setup.scratch, setup.home, "/bin/true"); };
    first = Clock::now();
    survey_once();
    double walked = ms_since(first);
    fs::remove(settings);
    survey_once();
    double kept = median_ms(runs, survey_once);
    std::printf("\nsurvey with the system folders walked afresh %.2f ms, with the walk kept %.2f ms\n", walked, kept);

    fs::remove_all(base);
    return 0;
}
