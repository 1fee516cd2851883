// Action log speed: synced appends per second against SQLite (WAL, synchronous=FULL, one
// insert per transaction) on the same disk, and the time to open and verify a log of
// 100,000 entries (goal: under 0.5 s).
//
// Run by hand from an optimised build, in a folder on the disk to measure:
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-release --target bench_audit
//   build-release/bench/audit/bench_audit [folder] [appends] [entries]
// The folder defaults to the current one; a scratch folder is made in it and removed.

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tc_agent/audit/audit_queue.hpp"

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
        std::string data;
        tc_agent::audit::canonical(entry.data, data);
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(entry.at_ms));
        sqlite3_bind_text(insert, 3, entry.device.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, entry.kind.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, data.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, entry.prev.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 7, entry.hash.c_str(), -1, SQLITE_TRANSIENT);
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

// Writes a log of `count` entries through the line writer, synced once at the end.
fs::path make_log(const fs::path& folder, int count) {
    auto path = folder / "big.jsonl";
    std::ofstream out(path, std::ios::binary);
    std::string prev(tc_agent::audit::zero_hash);
    for (int i = 0; i < count; ++i) {
        Entry entry{static_cast<std::uint64_t>(i), 1767139200000 + static_cast<std::uint64_t>(i), "bench", "step",
                    step(static_cast<std::uint64_t>(i)), prev, {}};
        entry.hash = tc_agent::audit::hash_of(entry);
        out << tc_agent::audit::write_line(entry) << '\n';
        prev = entry.hash;
    }
    out.close();
    ::sync();
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path base = argc > 1 ? fs::path(argv[1]) : fs::current_path();
    int appends = argc > 2 ? std::atoi(argv[2]) : 2000;
    int entries = argc > 3 ? std::atoi(argv[3]) : 100000;
    std::string scratch = (base / "bench-audit-XXXXXX").string();
    if (::mkdtemp(scratch.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path folder = scratch;

    double ours = log_appends_per_second(folder, appends);
    double sqlite = sqlite_inserts_per_second(folder, appends);
    std::printf("synced appends, %d each, in %s\n", appends, folder.c_str());
    std::printf("  action log:                 %10.0f appends/s\n", ours);
    std::printf("  sqlite WAL synchronous=FULL %10.0f inserts/s\n", sqlite);
    std::printf("  ratio log/sqlite:           %10.2f\n", ours / sqlite);

    auto log = make_log(folder, entries);
    double best = 1e9;
    double first = 0;
    for (int run = 0; run < 5; ++run) {
        auto start = Clock::now();
        auto queue = AuditQueue::open(log, "bench");
        double took = seconds_since(start);
        if (!queue || queue->next_seq != static_cast<std::uint64_t>(entries)) {
            std::fprintf(stderr, "verify failed: %s\n", queue ? "wrong count" : queue.error().message().c_str());
            return 1;
        }
        if (run == 0) first = took;
        best = std::min(best, took);
    }
    std::printf("open and verify %d entries (%.1f MB): first %.3f s, best of 5 %.3f s (goal < 0.5 s: %s)\n",
                entries, static_cast<double>(fs::file_size(log)) / 1e6, first, best, best < 0.5 ? "met" : "missed");
    fs::remove_all(folder);
    return 0;
}
