// Search and listing of the desk beside the tools people use for the same job, in one run on
// generated trees at two sizes, the second ten times the first. Run by hand:
//   cmake --build build --target bench_desk && build/bench/desk/bench_desk
// The trees have 20,000 and 200,000 files in folders of 100, plus folders a search never
// enters (node_modules, .git, target) that the tools are told to skip as well; the folders
// listed hold 10,000 and 100,000 entries. Names and text are chosen so that fewer than 200
// files match, so neither side stops at a result limit.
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
constexpr int files_per_folder = 100;
// At the smaller size; the larger is ten times each.
constexpr int folders = 200;
constexpr int skipped_files = 200;
constexpr int listed_entries = 10'000;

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
void make_tree(const fs::path& top, int scale) {
    const std::string filler =
        "Notes from the weekly meeting about the schedule and the jobs of the coming days.\n"
        "Customer called about the invoice; we agreed to send a new copy by Friday.\n";
    int n = 0;
    for (int f = 0; f < folders * scale; ++f) {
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
        for (int i = 0; i < skipped_files * scale; ++i)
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

struct Row {
    const char* what;
    int count;  // files searched or entries listed, at the smaller size
    double ours[2], theirs[2];
    const char* tool;
    bool ran;
};

// Ours, the tool's and their ratio for each size.
void report(const Row& row) {
    const int sizes[2] = {row.count, row.count * 10};
    for (int i = 0; i < 2; ++i) {
        if (!row.ran) {
            std::printf("  %-34s %8d %10.1f %12s\n", row.what, sizes[i], row.ours[i] * 1e3, "not run");
            continue;
        }
        std::printf("  %-34s %8d %10.1f %12.1f %8.2f   %s\n", row.what, sizes[i], row.ours[i] * 1e3,
                    row.theirs[i] * 1e3, row.theirs[i] / row.ours[i], row.tool);
    }
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char pattern[] = "/tmp/tc-desk-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path top = fs::canonical(pattern);
    ::setenv("HOME", top.c_str(), 1);

    Row rows[3] = {{"find by name", folders * files_per_folder, {}, {}, "fdfind -j1", true},
                   {"find by text", folders * files_per_folder, {}, {}, "rg -j1", true},
                   {"list a folder", listed_entries, {}, {}, "ls -f", true}};
    for (int size = 0; size < 2; ++size) {
        const int scale = size == 0 ? 1 : 10;
        const fs::path tree = top / ("Tree" + std::to_string(scale));
        const fs::path wide = top / ("Wide" + std::to_string(scale));
        std::printf("making %d files in %s ...\n", folders * scale * files_per_folder, tree.c_str());
        make_tree(tree, scale);
        fs::create_directories(wide);
        for (int i = 0; i < listed_entries * scale; ++i) write_file(wide / ("entry-" + std::to_string(i) + ".dat"), "");

        Desk desk;
        desk.rules.folders = {{tree, Level::full}, {wide, Level::full}};
        desk.limits = {Level::full, false, false};
        std::atomic<bool> cancel{false};

        std::size_t found = 0;
        bool more = false;
        rows[0].ours[size] = best_of(runs, [&] {
            auto answer = desk.find({tree}, "quarterly", "", cancel);
            found = answer["found"].size();
            more = answer["more"];
        });
        std::printf("(find by name: %zu found%s)\n", found, more ? ", stopped early" : "");
        std::vector<std::string> fd{"fdfind", "-j1", "--no-ignore", "-t", "f", "-i"};
        for (auto& word : skips("-E")) fd.push_back(word);
        fd.insert(fd.end(), {"-F", "quarterly", tree.string()});
        rows[0].ran = rows[0].ran && ran_through(fd);
        if (rows[0].ran) rows[0].theirs[size] = best_of(runs, [&] { run_quiet(fd); });

        rows[1].ours[size] = best_of(runs, [&] {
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
        rows[1].ran = rows[1].ran && ran_through(rg);
        if (rows[1].ran) rows[1].theirs[size] = best_of(runs, [&] { run_quiet(rg); });

        rows[2].ours[size] = best_of(runs, [&] { more = (*desk.list(wide))["more"]; });
        std::vector<std::string> ls{"ls", "-f", wide.string()};
        rows[2].ran = rows[2].ran && ran_through(ls);
        if (rows[2].ran) rows[2].theirs[size] = best_of(runs, [&] { run_quiet(ls); });

        std::error_code ignored;
        fs::remove_all(tree, ignored);
        fs::remove_all(wide, ignored);
    }

    std::printf("\n  %-34s %8s %10s %12s %8s\n", "", "items", "ours ms", "tool ms", "ratio");
    for (const auto& row : rows) report(row);
    std::printf("  (ratio: the tool's time over ours; above 1 means faster)\n");
    std::error_code ignored;
    fs::remove_all(top, ignored);
    return 0;
}
