// The content test for passwords and keys beside `rg -P -c` running the same patterns in one
// run, and the set-up walk of a generated tree of 100,000 files. Run by hand:
//   cmake --build build --target bench_secrets && build/bench/secrets/bench_secrets
// The corpus is fixed (a seeded generator) and holds no secrets, so every test reads it to
// the end. Figures are the best of five runs; ours is timed in the process on one core, the
// tool as a whole process on the same bytes in a file (`-j1`, one core). The ratio is ours
// over the tool's throughput: above 1 means faster.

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

constexpr std::size_t corpus_bytes = 64u << 20;
constexpr int runs = 5;

// Words of ordinary notes and tables, none of them a trigger of the line or key tests.
const char* const words[] = {
    "invoice", "customer", "ticket", "job", "address", "street", "meeting", "quote", "total", "paid",
    "due", "March", "Tuesday", "van", "boiler", "service", "repair", "kitchen", "north", "south",
    "phone", "notes", "parts", "order", "supplier", "stock", "hours", "rate", "VAT", "depot",
    "café", "Straße", "naïve", "über", "fiancée", "Ærø", "größe", "déjà", "€", "—",
    "42", "2024-03-05", "07:30", "#118", "12.50", "3/4", "(see", "below)", "and", "the",
};

std::string make_corpus() {
    std::mt19937 random(20240305);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    std::uniform_int_distribution<int> line_words(4, 16);
    std::string corpus;
    corpus.reserve(corpus_bytes + 256);
    while (corpus.size() < corpus_bytes) {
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
    const std::string corpus = make_corpus();
    const double mb = static_cast<double>(corpus.size()) / 1e6;
    bool found = false;
    const double ours = best_of(runs, [&] { found = tc_agent::secrets::in_bytes("notes.txt", corpus); });
    if (found) std::printf("warning: the corpus was found to hold secrets\n");

    const fs::path file = scratch / "notes.txt";
    std::ofstream(file, std::ios::binary) << corpus;
    const std::vector<std::string> rg = {"rg",           "--no-config", "-j1",  "-P", "-c",
                                         "-e",           std::string(texts::key),  "-e",
                                         std::string(texts::counting_line), "-e",
                                         std::string(texts::account_word),  file.string()};
    // rg exits with 1 when nothing matched, which is the expected answer here.
    int status = run_quiet(rg);
    std::printf("in_bytes on %.1f MB of text without secrets (key, line and account patterns)\n", mb);
    std::printf("  ours          %8.1f MB/s  (%.3f s)\n", mb / ours, ours);
    if (status < 0 || status > 1) {
        std::printf("  rg -P -c      not run (is ripgrep installed?)\n");
        return;
    }
    const double theirs = best_of(runs, [&] { run_quiet(rg); });
    std::printf("  rg -P -c -j1  %8.1f MB/s  (%.3f s)\n", mb / theirs, theirs);
    std::printf("  ratio ours/rg %8.2f\n", theirs / ours);
}

void bench_walk(const fs::path& scratch) {
    // 100 folders of 10 subfolders of 100 files: 100,000 files, 1,100 folders.
    const fs::path top = scratch / "tree";
    std::vector<std::string> names;
    for (int a = 0; a < 100; ++a)
        for (int b = 0; b < 10; ++b) {
            const fs::path folder = top / ("client " + std::to_string(a)) / ("job-" + std::to_string(b));
            fs::create_directories(folder);
            for (int c = 0; c < 100; ++c) {
                std::string name = "scan_" + std::to_string(c) + (c % 3 == 0 ? ".pdf" : c % 3 == 1 ? ".xlsx" : ".txt");
                int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd >= 0) ::close(fd);
                names.push_back(std::move(name));
            }
        }
    auto policy = tc_agent::scan::grant(top);
    if (!policy) {
        std::printf("walk: the tree could not be granted: %s\n", policy.error().message().c_str());
        return;
    }
    std::size_t listed = 0;
    bool truncated = false;
    const double walk = best_of(runs, [&] {
        auto listing = tc_agent::scan::walk(*policy);
        listed = listing ? listing->files.size() : 0;
        truncated = listing && listing->truncated;
    });
    std::size_t secret = 0;
    const double names_time = best_of(runs, [&] {
        secret = 0;
        for (const auto& name : names) secret += tc_agent::secrets::by_name(name) ? 1 : 0;
    });
    std::printf("set-up walk of a tree of 100,000 files\n");
    std::printf("  walk          %8.1f ms  (%zu files listed%s)\n", walk * 1e3, listed, truncated ? ", stopped at the limit" : "");
    std::printf("  by_name       %8.1f ms  for all 100,000 names (%.0f ns a name)\n", names_time * 1e3,
                names_time * 1e9 / static_cast<double>(names.size()));
    const double fd_time = best_of(runs, [&] { run_quiet({"fdfind", "-j1", "-t", "f", ".", top.string()}); });
    std::printf("  fdfind -j1    %8.1f ms  listing all 100,000 files (reference)\n", fd_time * 1e3);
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
