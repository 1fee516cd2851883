// The line diff beside `diff -U2` and `git diff --no-index -U2` on the inputs a plan can
// meet at worst. Run by hand:
//   cmake --build build --target bench_diff && build/bench/diff/bench_diff
// Each shape runs at 2 MiB and at ten times that; the last table shows what the tenfold size
// costs each side. Each figure is the best of five runs (three at the larger size); ours is
// timed in the process (split, compare, write the hunks), the tools as whole processes
// writing to a file. Each tool run starts in a fresh process, in memory not yet touched;
// ours is given the same start: the memory the run before let go is handed back to the
// system first. The allocator would otherwise keep it for reuse below 32 MiB but never
// above, so the small inputs would write their hunks into memory already in place while
// the large ones pay for every page. "lines" counts the lines marked "-" or "+", to show
// how close each gets to the shortest diff.

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tc_agent/diff/changes.hpp"
#include "tc_agent/diff/unified.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTwoMiB = 2 * 1024 * 1024;
constexpr int kRuns = 5;
// GNU diff alone takes tens of seconds on the largest inputs.
constexpr int kRunsLarge = 3;

struct Case {
    std::string name;
    std::string old_text, new_text;
};

class Words {
public:
    explicit Words(std::uint64_t seed) : rng_(seed) {}

    // A line of code-like text: most lines unique, a fifth of them braces and blanks.
    std::string line() {
        static const char* const common[] = {"}\n", "\n", "    }\n", "{\n", "        break;\n"};
        if (pick(0, 4) == 0) return common[pick(0, 4)];
        std::string s(static_cast<std::size_t>(pick(0, 3)) * 4, ' ');
        for (int n = pick(2, 9); n > 0; --n) {
            for (int k = pick(2, 8); k > 0; --k) s += static_cast<char>('a' + pick(0, 25));
            s += n > 1 ? " " : ";\n";
        }
        return s;
    }

    std::vector<std::string> lines(std::size_t bytes) {
        std::vector<std::string> out;
        std::size_t size = 0;
        while (size < bytes) {
            out.push_back(line());
            size += out.back().size();
        }
        return out;
    }

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

private:
    std::mt19937_64 rng_;
};

std::string with_commas(std::size_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& line : lines) s += line;
    return s;
}

// The same four shapes at `scale` times the size; the names carry the size.
std::vector<Case> cases(std::size_t scale) {
    Words words(42);
    std::vector<Case> out;
    const std::size_t bytes = kTwoMiB * scale;
    const std::string mib = std::to_string(2 * scale) + " MiB";

    auto base = words.lines(bytes);
    auto changed = base;
    for (std::size_t i = 0; i < changed.size(); i += 100) changed[i + static_cast<std::size_t>(words.pick(0, 99)) % (changed.size() - i)] = words.line();
    out.push_back({mib + ", 1% of lines changed", join(base), join(changed)});

    out.push_back({mib + " rewritten entirely", join(base), join(words.lines(bytes))});

    static const char* const tokens[] = {"alpha\n", "beta\n", "gamma\n", "delta\n", "epsilon\n"};
    const std::size_t count = 100000 * scale;
    std::string a, b;
    for (std::size_t i = 0; i < count; ++i) a += tokens[words.pick(0, 4)];
    for (std::size_t i = 0; i < count; ++i) b += tokens[words.pick(0, 4)];
    out.push_back({with_commas(count) + " lines of five tokens", a, b});

    std::string line;
    while (line.size() < bytes - 1) line += static_cast<char>('a' + words.pick(0, 25));
    std::string other = line;
    for (int i = 0; i < 10; ++i) other[static_cast<std::size_t>(words.pick(0, static_cast<int>(other.size()) - 1))] = '#';
    out.push_back({"one " + mib + " line", line + "\n", other + "\n"});
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a tool with its output going to `out`; gives the wall time, or a negative number
// when it could not be run.
double run_tool(const std::vector<std::string>& args, const fs::path& out) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double took = seconds_since(start);
    // diff and git answer 1 when the files differ.
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? took : -1;
}

std::size_t marked_lines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::size_t count = 0;
    while (std::getline(in, line)) {
        if (line.starts_with("--- ") || line.starts_with("+++ ")) continue;
        count += line.starts_with("-") || line.starts_with("+");
    }
    return count;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Row {
    double ours, gnu, git;
};

Row measure(const Case& c, const fs::path& dir, int runs) {
    const fs::path old_path = dir / "old", new_path = dir / "new";
    write_file(old_path, c.old_text);
    write_file(new_path, c.new_text);

    Row row{1e9, 1e9, 1e9};
    std::size_t ours_lines = 0;
    for (int run = 0; run < runs; ++run) {
        malloc_trim(0);
        const auto start = std::chrono::steady_clock::now();
        const auto diff = tc_agent::diff::unified_diff(c.old_text, c.new_text);
        row.ours = std::min(row.ours, seconds_since(start));
        ours_lines = diff.removed + diff.added;
    }
    for (int run = 0; run < runs; ++run) {
        row.gnu = std::min(row.gnu, run_tool({"diff", "-U2", old_path, new_path}, dir / "diff.out"));
        row.git = std::min(row.git, run_tool({"git", "diff", "--no-index", "--no-color", "-U2", old_path, new_path},
                                             dir / "git.out"));
    }
    std::printf("%-30s %12.1f %12.1f %12.1f %10.2f %10.2f   %zu / %zu / %zu\n", c.name.c_str(), row.ours * 1e3,
                row.gnu * 1e3, row.git * 1e3, row.gnu / row.ours, row.git / row.ours, ours_lines,
                marked_lines(dir / "diff.out"), marked_lines(dir / "git.out"));
    std::fflush(stdout);
    return row;
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("bench_diff." + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf("%-30s %12s %12s %12s %10s %10s   %s\n", "case", "ours ms", "diff ms", "git ms", "diff/ours",
                "git/ours", "lines: ours / diff / git");
    std::vector<std::string> names;
    std::vector<Row> small, large;
    for (const auto& c : cases(1)) {
        names.push_back(c.name);
        small.push_back(measure(c, dir, kRuns));
    }
    for (const auto& c : cases(10)) large.push_back(measure(c, dir, kRunsLarge));
    std::printf("\n%-30s %12s %12s %12s\n", "10x the text costs", "ours", "diff", "git");
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::printf("%-30s %11.1fx %11.1fx %11.1fx\n", names[i].c_str(), large[i].ours / small[i].ours,
                    large[i].gnu / small[i].gnu, large[i].git / small[i].git);
    }
    fs::remove_all(dir);
    return 0;
}
