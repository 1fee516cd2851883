// What the sandbox adds to a command: a sandboxed `true` against a plain `sh -c true`, for a
// fence whose roots hold 10 and 500 files with secret names (each one a mask, past the
// budget whole folders). Goal: under 10 ms added with 10.
//
// Run by hand: cmake --build build --target bench_command && build/bench/command/bench_command [runs]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tc_agent/command/run.hpp"
#include "tc_agent/command/sandbox.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double plain_sh(int runs) {
    auto start = Clock::now();
    for (int i = 0; i < runs; ++i) {
        pid_t pid;
        char sh[] = "/bin/sh", c[] = "-c", t[] = "true";
        char* argv[] = {sh, c, t, nullptr};
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) std::abort();
        int status;
        waitpid(pid, &status, 0);
    }
    return ms_between(start, Clock::now()) / runs;
}

struct Setup {
    fs::path home;
    tc_agent::command::Fence fence;
    fs::path scratch;
};

// Secret-named files spread over folders of ten, the way projects hold keys and fixtures.
Setup make(const fs::path& base, int secrets) {
    Setup setup;
    setup.home = base / "home";
    fs::path work = setup.home / "Work";
    fs::create_directories(work / "site");
    for (int i = 0; i < secrets; ++i) {
        fs::path folder = work / ("folder" + std::to_string(i / 10));
        fs::create_directories(folder);
        std::ofstream(folder / ("key" + std::to_string(i) + ".pem")) << "x";
    }
    setup.fence = {work / "site", {work}, {}, {setup.home / ".local/share/mirelan"}};
    setup.scratch = setup.home / ".local/share/mirelan/scratch";
    return setup;
}

double sandboxed(const Setup& setup, int runs) {
    std::atomic<bool> cancel{false};
    auto start = Clock::now();
    for (int i = 0; i < runs; ++i) {
        auto ran = tc_agent::command::run(setup.fence.folder, "true", setup.fence, setup.scratch, 10, cancel);
        if (!ran || ran->code != 0) {
            std::fprintf(stderr, "run failed: %s\n", ran ? ran->output.c_str() : ran.error().message().c_str());
            std::exit(1);
        }
    }
    return ms_between(start, Clock::now()) / runs;
}

// The part spent before the sandbox starts: reading the folders and making the plan.
double planning(const Setup& setup, int runs) {
    auto start = Clock::now();
    std::size_t args = 0;
    for (int i = 0; i < runs; ++i) {
        auto scene = tc_agent::command::survey(setup.fence, setup.scratch, setup.home, "/bin/true");
        args += tc_agent::command::sandbox_args(setup.fence, setup.scratch, setup.home, scene, {}, "true").size();
    }
    if (args == 0) std::abort();
    return ms_between(start, Clock::now()) / runs;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 50;
    char pattern[] = "/tmp/tc-bench-command-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    fs::path base = fs::canonical(pattern);

    double plain = plain_sh(runs);
    std::printf("plain sh -c true: %.2f ms per run (%d runs)\n", plain, runs);
    for (int secrets : {10, 500}) {
        Setup setup = make(base / std::to_string(secrets), secrets);
        setenv("HOME", setup.home.c_str(), 1);
        double sandbox = sandboxed(setup, runs);
        double plan = planning(setup, runs);
        std::printf("sandboxed true, %3d secret files: %.2f ms per run, %.2f ms added (%.2f ms of it planning), "
                    "%.1fx plain sh\n",
                    secrets, sandbox, sandbox - plain, plan, sandbox / plain);
    }
    fs::remove_all(base);
    return 0;
}
