// Search and listing of the desk beside the tools people use for the same job, in one run on
// generated trees. Run by hand:
//   cmake --build build --target bench_desk && build/bench/desk/bench_desk
// The tree has 200,000 files in 2,000 folders, plus folders a search never enters
// (node_modules, .git, target) that the tools are told to skip as well. Names and text are
// chosen so that fewer than 200 files match, so neither side stops at a result limit.
// Figures are the best of three warm runs; ours is timed in the process, each tool as a whole
// process with `-j1` (one thread) and its output sent to /dev/null. The ratio is the tool's
// time over ours: above 1 means faster.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/timing.hpp"
#include "tc_agent/desk/desk.hpp"

namespace fs = std::filesystem;
using namespace tc_agent::desk;

namespace {

constexpr int runs = 3;
constexpr int folders = 2000;
constexpr int files_per_folder = 100;
constexpr int listed_entries = 100'000;

using tc_bench::best_of;
using tc_bench::run_quiet;

// The tool ran to its end: 0, or 1 for nothing found.
bool ran_through(const std::vector<std::string>& words) {
    int status = run_quiet(words);
    return status == 0 || status == 1;
}

void write_file(const fs::path& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] auto wrote = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// Three levels of folders; every 1,500th file has "Quarterly" in its name and every 1,200th
// the phrase in its text, so about 130 and 170 files match.
void make_tree(const fs::path& top) {
    const std::string filler =
        "Notes from the weekly meeting about the schedule and the jobs of the coming days.\n"
        "Customer called about the invoice; we agreed to send a new copy by Friday.\n";
    int n = 0;
    for (int f = 0; f < folders; ++f) {
        auto folder = top / ("area" + std::to_string(f / 100)) / ("team" + std::to_string(f / 10 % 10)) /
                      ("box" + std::to_string(f % 10));
        fs::create_directories(folder);
        for (int i = 0; i < files_per_folder; ++i, ++n) {
            std::string name = (n % 1500 == 7 ? "Quarterly-report-" : "note-") + std::to_string(n) + ".txt";
            write_file(folder / name, n % 1200 == 11 ? filler + "The boiler needs A Replacement Valve soon.\n" : filler);
        }
    }
    for (const char* skipped : {"node_modules", ".git", "target"}) {
        auto folder = top / "area0" / skipped / "inner";
        fs::create_directories(folder);
        for (int i = 0; i < 2000; ++i)
            write_file(folder / ("quarterly-" + std::to_string(i) + ".txt"), "a replacement valve\n");
    }
}

std::vector<std::string> skips(const char* flag) {
    std::vector<std::string> out;
    for (const char* name : {"node_modules", "target", "__pycache__", "__MACOSX", "$RECYCLE.BIN"}) {
        out.push_back(flag);
        out.push_back(std::string(flag) == "-g" ? "!" + std::string(name) + "/" : name);
    }
    return out;
}

void report(const char* what, double ours, const char* tool, double theirs, bool ran) {
    std::printf("%s\n  ours          %8.1f ms\n", what, ours * 1e3);
    if (!ran) {
        std::printf("  %-13s not run (is it installed?)\n", tool);
        return;
    }
    std::printf("  %-13s %8.1f ms\n  ratio         %8.2f  (%s time over ours)\n", tool, theirs * 1e3, theirs / ours, tool);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char pattern[] = "/tmp/tc-desk-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path top = fs::canonical(pattern);
    ::setenv("HOME", top.c_str(), 1);
    const fs::path tree = top / "Tree";
    const fs::path wide = top / "Wide";
    std::printf("making %d files in %s ...\n", folders * files_per_folder, tree.c_str());
    make_tree(tree);
    fs::create_directories(wide);
    for (int i = 0; i < listed_entries; ++i) write_file(wide / ("entry-" + std::to_string(i) + ".dat"), "");

    Desk desk;
    desk.rules.folders = {{tree, Level::full}, {wide, Level::full}};
    desk.limits = {Level::full, false, false};
    std::atomic<bool> cancel{false};

    std::size_t found = 0;
    bool more = false;
    double ours = best_of(runs, [&] {
        auto answer = desk.find({tree}, "quarterly", "", cancel);
        found = answer["found"].size();
        more = answer["more"];
    });
    std::printf("(find by name: %zu found%s)\n", found, more ? ", stopped early" : "");
    std::vector<std::string> fd{"fdfind", "-j1", "--no-ignore", "-t", "f", "-i"};
    for (auto& word : skips("-E")) fd.push_back(word);
    fd.insert(fd.end(), {"-F", "quarterly", tree.string()});
    bool ran = ran_through(fd);
    double theirs = ran ? best_of(runs, [&] { run_quiet(fd); }) : 0;
    report("find by name in 200,000 files", ours, "fdfind -j1", theirs, ran);

    ours = best_of(runs, [&] {
        auto answer = desk.find({tree}, "", "a replacement valve", cancel);
        found = answer["found"].size();
        more = answer["more"];
    });
    std::printf("(find by text: %zu found%s)\n", found, more ? ", stopped early" : "");
    std::vector<std::string> rg{"rg", "-j1", "-F", "-i", "--max-filesize", "2M", "--no-ignore", "-m1"};
    for (auto& word : skips("-g")) rg.push_back(word);
    for (const char* ext : {"pdf", "xls", "jpg", "png", "docx", "xlsx", "pptx", "jpeg", "heic"})
        rg.push_back("-g"), rg.push_back(std::string("!*.") + ext);
    rg.insert(rg.end(), {"a replacement valve", tree.string()});
    ran = ran_through(rg);
    theirs = ran ? best_of(runs, [&] { run_quiet(rg); }) : 0;
    report("find by text in 200,000 files", ours, "rg -j1", theirs, ran);

    ours = best_of(runs, [&] { more = (*desk.list(wide))["more"]; });
    std::vector<std::string> ls{"ls", "-f", wide.string()};
    ran = ran_through(ls);
    theirs = ran ? best_of(runs, [&] { run_quiet(ls); }) : 0;
    report("list a folder of 100,000 entries", ours, "ls -f", theirs, ran);

    std::error_code ignored;
    fs::remove_all(top, ignored);
    return 0;
}
