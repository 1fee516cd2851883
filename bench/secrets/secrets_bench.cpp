// The content test for passwords and keys beside `rg -P -c` running the same patterns in one
// run, and the set-up walk beside `fdfind` listing the same files; each at two sizes, the
// second ten times the first. Run by hand:
//   cmake --build build --target bench_secrets && build/bench/secrets/bench_secrets
// The corpus is fixed (a seeded generator) and holds no secrets, so every test reads it to
// the end. Figures are the best of five runs (three at the larger size); ours is timed in the
// process on one core, the tool as a whole process on the same bytes in a file (`-j1`, one
// core). A ratio is the tool's time over ours: above 1 means we are faster.
//
// The walk lists at most 5,000 files, so the small tree holds 5,000 files and both sides list
// them all, and in the tree ten times that size both stop after 5,000 (`--max-results`). The
// tree holds only files of the types the walk lists and no hidden names, so both list the
// same ones; fd reads no sizes, which the walk does.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "secrets/pattern_texts.hpp"
#include "support/timing.hpp"
#include "tc_agent/scan/scan.hpp"
#include "tc_agent/secrets/content.hpp"
#include "tc_agent/secrets/names.hpp"

namespace fs = std::filesystem;
namespace texts = tc_agent::secrets::pattern_texts;

namespace {

constexpr std::size_t corpus_bytes = 16u << 20;
constexpr int runs = 5;
constexpr int runs_large = 3;

// Words of ordinary notes and tables, none of them a trigger of the line or key tests.
const char* const words[] = {
    "invoice", "customer", "ticket", "job", "address", "street", "meeting", "quote", "total", "paid",
    "due", "March", "Tuesday", "van", "boiler", "service", "repair", "kitchen", "north", "south",
    "phone", "notes", "parts", "order", "supplier", "stock", "hours", "rate", "VAT", "depot",
    "café", "Straße", "naïve", "über", "fiancée", "Ærø", "größe", "déjà", "€", "—",
    "42", "2024-03-05", "07:30", "#118", "12.50", "3/4", "(see", "below)", "and", "the",
};

std::string make_corpus(std::size_t bytes) {
    std::mt19937 random(20240305);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    std::uniform_int_distribution<int> line_words(4, 16);
    std::string corpus;
    corpus.reserve(bytes + 256);
    while (corpus.size() < bytes) {
        int n = line_words(random);
        for (int i = 0; i < n; ++i) {
            if (i > 0) corpus += (i % 5 == 4) ? ", " : " ";
            corpus += words[pick(random)];
        }
        corpus += '\n';
    }
    return corpus;
}

using tc_bench::best_of;
using tc_bench::run_quiet;

void bench_content(const fs::path& scratch) {
    std::printf("in_bytes on text without secrets (key, line and account patterns) beside rg -P -c -j1\n");
    std::printf("  %-10s %12s %12s %12s %8s\n", "size", "ours MB/s", "rg MB/s", "ours s", "rg/ours");
    for (std::size_t scale : {1u, 10u}) {
        const std::string corpus = make_corpus(corpus_bytes * scale);
        const int n = scale == 1 ? runs : runs_large;
        const double mb = static_cast<double>(corpus.size()) / 1e6;
        bool found = false;
        const double ours = best_of(n, [&] { found = tc_agent::secrets::in_bytes("notes.txt", corpus); });
        if (found) std::printf("warning: the corpus was found to hold secrets\n");

        const fs::path file = scratch / "notes.txt";
        std::ofstream(file, std::ios::binary) << corpus;
        const std::vector<std::string> rg = {"rg",           "--no-config", "-j1",  "-P", "-c",
                                             "-e",           std::string(texts::key),  "-e",
                                             std::string(texts::counting_line), "-e",
                                             std::string(texts::account_word),  file.string()};
        // rg exits with 1 when nothing matched, which is the expected answer here.
        const int status = run_quiet(rg);
        const bool ran = status == 0 || status == 1;
        const double theirs = ran ? best_of(n, [&] { run_quiet(rg); }) : 0;
        std::printf("  %7.1f MB %12.1f %12.1f %12.3f %8.2f%s\n", mb, mb / ours, ran ? mb / theirs : 0.0, ours,
                    theirs / ours, ran ? "" : "  (rg not run: is ripgrep installed?)");
        fs::remove(file);
    }
}

// `files` files of the walk's types in folders of 100, ten folders to a parent.
std::vector<std::string> make_tree(const fs::path& top, int files) {
    std::vector<std::string> names;
    for (int a = 0; a * 1000 < files; ++a)
        for (int b = 0; b < 10 && a * 1000 + b * 100 < files; ++b) {
            const fs::path folder = top / ("client " + std::to_string(a)) / ("job-" + std::to_string(b));
            fs::create_directories(folder);
            for (int c = 0; c < 100; ++c) {
                std::string name = "scan_" + std::to_string(c) + (c % 3 == 0 ? ".pdf" : c % 3 == 1 ? ".xlsx" : ".txt");
                int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd >= 0) ::close(fd);
                names.push_back(std::move(name));
            }
        }
    return names;
}

void bench_walk(const fs::path& scratch) {
    std::printf("set-up walk beside fdfind -j1 -t f --max-results 5000, both listing the same 5,000 files\n");
    std::printf("  %-8s %10s %10s %10s %8s %16s\n", "tree", "walk ms", "fd ms", "listed", "fd/walk", "by_name ns/name");
    for (int scale : {1, 10}) {
        const int files = static_cast<int>(tc_agent::scan::max_listed_files) * scale;
        const fs::path top = scratch / ("tree" + std::to_string(scale));
        const auto names = make_tree(top, files);
        auto policy = tc_agent::scan::grant(top);
        if (!policy) {
            std::printf("walk: the tree could not be granted: %s\n", policy.error().message().c_str());
            return;
        }
        const int n = scale == 1 ? runs : runs_large;
        std::size_t listed = 0;
        const double walk = best_of(n, [&] {
            auto listing = tc_agent::scan::walk(*policy);
            listed = listing ? listing->files.size() : 0;
        });
        const std::string most = std::to_string(tc_agent::scan::max_listed_files);
        const double fd_time =
            best_of(n, [&] { run_quiet({"fdfind", "-j1", "-t", "f", "--max-results", most, ".", top.string()}); });
        std::size_t secret = 0;
        const double names_time = best_of(n, [&] {
            secret = 0;
            for (const auto& name : names) secret += tc_agent::secrets::by_name(name) ? 1 : 0;
        });
        std::printf("  %6d %10.1f %10.1f %10zu %8.2f %16.0f\n", files, walk * 1e3, fd_time * 1e3, listed,
                    fd_time / walk, names_time * 1e9 / static_cast<double>(names.size()));
    }
}

}  // namespace

int main() {
    char pattern[] = "/tmp/bench-secrets-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path scratch = made;
    bench_content(scratch);
    bench_walk(scratch);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
