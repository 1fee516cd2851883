// Action log speed beside SQLite doing the same work, each at two sizes, the second ten
// times the first:
// - synced appends per second against SQLite (WAL, synchronous=FULL, one insert per
//   transaction) on the same disk;
// - opening and verifying a log of 100,000 entries (goal: under 0.2 s) and of 1,000,000,
//   against reading the same entries back from SQLite in order, hashing each again and
//   checking the chain; with how much the process grew while the log was verified.
//
// Run by hand from an optimised build, in a folder on the disk to measure:
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-release --target bench_audit
//   build-release/bench/audit/bench_audit [folder] [appends] [entries]
// The folder defaults to the current one; a scratch folder is made in it and removed.
// Figures of the verify are the best of five runs (three at the larger size).

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tc_agent/audit/audit_queue.hpp"
#include "tc_agent/audit/entry.hpp"
#include "audit/text.hpp"

namespace fs = std::filesystem;
using tc_agent::audit::AuditQueue;
using tc_agent::audit::Entry;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

nlohmann::json step(std::uint64_t i) {
    return {{"title", "Change notes.txt"},
            {"path", "~/Work/Customers/notes-" + std::to_string(i) + ".txt"},
            {"to", nullptr},
            {"answer", "once"},
            {"sha256", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
            {"bytes", 1000 + i}};
}

double log_appends_per_second(const fs::path& folder, int count) {
    auto queue = AuditQueue::open(folder / "audit" / "device.jsonl", "bench").value();
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (!queue.append("step", step(static_cast<std::uint64_t>(i)))) {
            std::fprintf(stderr, "append failed\n");
            std::exit(1);
        }
    }
    return count / seconds_since(start);
}

// The entry as a row: its data in canonical text, the rest as it stands.
void bind_entry(sqlite3_stmt* insert, const Entry& entry) {
    std::string data;
    tc_agent::audit::canonical(entry.data, data);
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(entry.seq));
    sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(entry.at_ms));
    sqlite3_bind_text(insert, 3, entry.device.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, entry.kind.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, data.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 6, entry.prev.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 7, entry.hash.c_str(), -1, SQLITE_TRANSIENT);
}

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
        std::exit(1);
    }
}

double sqlite_inserts_per_second(const fs::path& folder, int count) {
    sqlite3* db = nullptr;
    if (sqlite3_open((folder / "log.sqlite").c_str(), &db) != SQLITE_OK) std::exit(1);
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA synchronous=FULL");
    exec(db, "CREATE TABLE log(seq INTEGER PRIMARY KEY, at_ms INTEGER, device TEXT, kind TEXT, data TEXT, "
             "prev TEXT, hash TEXT)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO log VALUES(?,?,?,?,?,?,?)", -1, &insert, nullptr);
    // The same row content the log writes, hash included, so both do the same work per entry.
    std::string prev(tc_agent::audit::zero_hash);
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        Entry entry{static_cast<std::uint64_t>(i), 1767139200000, "bench", "step", step(static_cast<std::uint64_t>(i)),
                    prev, {}};
        entry.hash = tc_agent::audit::hash_of(entry);
        bind_entry(insert, entry);
        // Outside BEGIN ... COMMIT each insert is its own transaction.
        if (sqlite3_step(insert) != SQLITE_DONE) {
            std::fprintf(stderr, "sqlite insert failed: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
        sqlite3_reset(insert);
        prev = entry.hash;
    }
    double rate = count / seconds_since(start);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return rate;
}

Entry entry_at(std::uint64_t i, const std::string& prev) {
    Entry entry{i, 1767139200000 + i, "bench", "step", step(i), prev, {}};
    entry.hash = tc_agent::audit::hash_of(entry);
    return entry;
}

// Writes a log of `count` entries through the line writer, and the same entries into an
// SQLite table in one transaction; synced once at the end.
fs::path make_log(const fs::path& folder, int count, sqlite3* db) {
    auto path = folder / ("big-" + std::to_string(count) + ".jsonl");
    std::ofstream out(path, std::ios::binary);
    exec(db, "DROP TABLE IF EXISTS chain");
    exec(db, "CREATE TABLE chain(seq INTEGER PRIMARY KEY, at_ms INTEGER, device TEXT, kind TEXT, data TEXT, "
             "prev TEXT, hash TEXT)");
    exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO chain VALUES(?,?,?,?,?,?,?)", -1, &insert, nullptr);
    std::string prev(tc_agent::audit::zero_hash);
    for (int i = 0; i < count; ++i) {
        const auto entry = entry_at(static_cast<std::uint64_t>(i), prev);
        out << tc_agent::audit::write_line(entry) << '\n';
        bind_entry(insert, entry);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            std::fprintf(stderr, "sqlite insert failed: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
        sqlite3_reset(insert);
        prev = entry.hash;
    }
    sqlite3_finalize(insert);
    exec(db, "COMMIT");
    out.close();
    ::sync();
    return path;
}

std::string_view column_text(sqlite3_stmt* row, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(row, column))) : std::string_view();
}

// The SQLite side of verifying: every entry read back in order, its hash made again from
// its columns and the chain checked, as opening the log does; gives the entries accepted.
std::uint64_t sqlite_verify(sqlite3* db) {
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(db, "SELECT seq, at_ms, device, kind, data, prev, hash FROM chain ORDER BY seq", -1, &rows,
                       nullptr);
    std::uint64_t count = 0;
    std::string last(tc_agent::audit::zero_hash);
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const auto seq = static_cast<std::uint64_t>(sqlite3_column_int64(rows, 0));
        const auto at_ms = static_cast<std::uint64_t>(sqlite3_column_int64(rows, 1));
        const auto prev = column_text(rows, 5), hash = column_text(rows, 6);
        if (seq != count || prev != last) break;
        if (tc_agent::audit::hash_of_parts(seq, at_ms, column_text(rows, 2), column_text(rows, 3),
                                           column_text(rows, 4), prev) != hash)
            break;
        last = hash;
        ++count;
    }
    sqlite3_finalize(rows);
    return count;
}

// A figure of /proc/self/status in kB, such as "VmRSS" or "VmHWM" (the peak).
long status_kb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0 && line.size() > std::strlen(key) && line[std::strlen(key)] == ':')
            return std::atol(line.c_str() + std::strlen(key) + 1);
    }
    return -1;
}

// How much the process's peak grew while `body` ran, in kB.
long growth_kb(auto&& body) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long before = status_kb("VmRSS");
    body();
    return status_kb("VmHWM") - before;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path base = argc > 1 ? fs::path(argv[1]) : fs::current_path();
    int appends = argc > 2 ? std::atoi(argv[2]) : 1000;
    int entries = argc > 3 ? std::atoi(argv[3]) : 100000;
    std::string scratch = (base / "bench-audit-XXXXXX").string();
    if (::mkdtemp(scratch.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path folder = scratch;

    std::printf("synced appends in %s\n", folder.c_str());
    std::printf("  %10s %14s %14s %10s\n", "appends", "log /s", "sqlite /s", "log/sqlite");
    for (int count : {appends, 10 * appends}) {
        fs::remove_all(folder / "audit");
        fs::remove(folder / "log.sqlite");
        fs::remove(folder / "log.sqlite-wal");
        fs::remove(folder / "log.sqlite-shm");
        const double ours = log_appends_per_second(folder, count);
        const double sqlite = sqlite_inserts_per_second(folder, count);
        std::printf("  %10d %14.0f %14.0f %10.2f\n", count, ours, sqlite, ours / sqlite);
    }

    sqlite3* db = nullptr;
    if (sqlite3_open((folder / "chain.sqlite").c_str(), &db) != SQLITE_OK) return 1;
    std::printf("open and verify the log, beside reading and checking the same chain from sqlite\n");
    std::printf("  %10s %8s %10s %10s %10s %12s\n", "entries", "MB", "log s", "sqlite s", "sqlite/log",
                "log grew kB");
    for (int count : {entries, 10 * entries}) {
        const auto log = make_log(folder, count, db);
        const int runs = count == entries ? 5 : 3;
        bool fine = true;
        double ours = 1e9;
        long grew = 0;
        for (int run = 0; run < runs; ++run) {
            grew = std::max(grew, growth_kb([&] {
                auto start = Clock::now();
                auto queue = AuditQueue::open(log, "bench");
                ours = std::min(ours, seconds_since(start));
                fine = fine && queue && queue->next_seq == static_cast<std::uint64_t>(count);
                if (!queue) std::fprintf(stderr, "verify failed: %s\n", queue.error().message().c_str());
            }));
        }
        double theirs = 1e9;
        for (int run = 0; run < runs; ++run) {
            auto start = Clock::now();
            fine = fine && sqlite_verify(db) == static_cast<std::uint64_t>(count);
            theirs = std::min(theirs, seconds_since(start));
        }
        if (!fine) {
            std::fprintf(stderr, "a chain did not verify whole\n");
            return 1;
        }
        std::printf("  %10d %8.1f %10.3f %10.3f %10.2f %12ld%s\n", count,
                    static_cast<double>(fs::file_size(log)) / 1e6, ours, theirs, theirs / ours, grew,
                    count == 100000 ? (ours < 0.2 ? "  (goal < 0.2 s: met)" : "  (goal < 0.2 s: missed)") : "");
        fs::remove(log);
    }
    sqlite3_close(db);
    fs::remove_all(folder);
    return 0;
}
