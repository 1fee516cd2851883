/*
 * Exercises an audit log kept as one JSON entry per line, each linked to its predecessor by hash.
 * The small tests open a queue on a temporary path, append through it, then compare its position
 * in memory (next_seq and last_hash) with the file's text and with a second open. The DamagedLog
 * tests share one intact log, built once, and write a separate altered copy for each case. The
 * last test forks real writer processes, stops them at awkward moments and checks that the parent
 * can reopen the log without losing an acknowledged entry.
 */
#include "tc_agent/audit/audit_queue.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "support/temp_dir.hpp"

using nlohmann::json;
using tc_agent::audit::AuditError;
using tc_agent::audit::AuditQueue;
using tc_agent::audit::Entry;
using tc_agent::audit::hash_of;
using tc_agent::audit::read_line;
using tc_agent::audit::write_line;
using tc_agent::audit::zero_hash;
namespace fs = std::filesystem;

namespace {

using tc_test::read_file;

void spit(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A final newline adds no empty last element, but blank lines in the middle are kept, so an index
// here plus one is the line number in the file: "a\n\nb\n" gives "a", "", "b". A last line without
// its newline is returned too, which the crash test needs.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Ends every line, the last included, so joining what split_lines returned restores the text only
// if that text ended in a newline.
std::string join_lines(const std::vector<std::string>& lines, const char* end = "\n") {
    std::string text;
    for (const auto& line : lines) text += line + end;
    return text;
}

// A failed open is recorded without stopping the test, and a default queue is returned so that
// callers can go on to their own checks.
AuditQueue open_ok(const fs::path& path) {
    auto queue = AuditQueue::open(path, "desk");
    if (!queue) ADD_FAILURE() << queue.error().message();
    return queue.value_or(AuditQueue{});
}

// Success is turned into text as well, so a damaged log that opens by mistake fails the comparison
// and shows how many entries were accepted.
std::string failure(const fs::path& path) {
    auto queue = AuditQueue::open(path, "desk");
    return queue ? "opened with " + std::to_string(queue->next_seq) + " entries" : queue.error().message();
}

// Each field is a value whose written form could drift and so move the hash: UTF-8 text, escapes,
// a control byte, negative zero and a small exponent. The ratio is whole at every seventh entry,
// so i = 7 gives 1.0, which must not turn into the integer 1.
json step_data(std::uint64_t i) {
    return {{"title", "Read notes " + std::to_string(i) + " \xC3\xA9"},
            {"bytes", i},
            {"ratio", static_cast<double>(i) / 7.0},
            {"offset", -static_cast<std::int64_t>(i)},
            {"answer", "once\t\"quoted\"\x01"},
            {"nested", {{"b", 1}, {"a", json::array({-0.0, 1.5e-7, nullptr})}}}};
}

}  // namespace

TEST(AuditQueueOpen, MissingEmptyOrBlankLogsStartANewChainWithoutMakingAFile) {
    tc_test::TempDir dir;
    auto path = dir.path() / "data" / "audit" / "device.jsonl";
    auto queue = open_ok(path);
    EXPECT_EQ(queue.next_seq, 0u);
    EXPECT_EQ(queue.last_hash, zero_hash);
    EXPECT_EQ(queue.device, "desk");
    // Opening must not touch the disk; folders and file appear with the first append.
    EXPECT_FALSE(fs::exists(dir.path() / "data"));

    // Blank covers Unicode white space too: the third text holds an ideographic space (E3 80 80)
    // and, on a last line without a newline, a no-break space (C2 A0).
    for (const char* content : {"", "\n\n", " \t\r\n\xE3\x80\x80\n\xC2\xA0"}) {
        auto file = dir.write("blank.jsonl", content);
        auto blank = open_ok(file);
        EXPECT_EQ(blank.next_seq, 0u) << content;
        EXPECT_EQ(blank.last_hash, zero_hash) << content;
    }
}

TEST(AuditQueueAppend, MakesFoldersAndFileAndChainsEntries) {
    tc_test::TempDir dir;
    auto path = dir.path() / "data" / "audit" / "device.jsonl";
    auto queue = open_ok(path);
    auto before = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    auto first = queue.append("computer_linked", {{"as", "Ann"}});
    ASSERT_TRUE(first.has_value()) << first.error().message();
    auto second = queue.append("step", json::parse(R"({"b": 2, "a": 1})"));
    ASSERT_TRUE(second.has_value()) << second.error().message();

    EXPECT_EQ(first->seq, 0u);
    EXPECT_EQ(first->prev, zero_hash);
    EXPECT_EQ(first->device, "desk");
    EXPECT_EQ(first->hash, hash_of(*first));
    EXPECT_GE(first->at_ms, before);
    // The subtraction is unsigned, so a second entry stamped earlier than `before` would wrap to a
    // huge number and fail here, just like one stamped over a minute late.
    EXPECT_LE(second->at_ms - before, 60'000u);
    EXPECT_EQ(second->seq, 1u);
    EXPECT_EQ(second->prev, first->hash);
    EXPECT_EQ(queue.next_seq, 2u);
    EXPECT_EQ(queue.last_hash, second->hash);

    auto text = read_file(path);
    EXPECT_EQ(text, write_line(*first) + "\n" + write_line(*second) + "\n");
    EXPECT_TRUE(text.starts_with("{\"seq\":0,\"at_ms\":"));
    // The data went in as b, then a. Finding it sorted in the file shows that key order does not
    // depend on the caller's order.
    EXPECT_NE(text.find("\"data\":{\"a\":1,\"b\":2}"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);

    auto reopened = open_ok(path);
    EXPECT_EQ(reopened.next_seq, 2u);
    EXPECT_EQ(reopened.last_hash, second->hash);
    auto third = reopened.append("step", nullptr);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->seq, 2u);
    EXPECT_EQ(open_ok(path).next_seq, 3u);
}

TEST(AuditQueueAppend, HandsBackExactlyWhatTheLineReadsBackAs) {
    tc_test::TempDir dir;
    auto path = dir.path() / "device.jsonl";
    auto queue = open_ok(path);
    // Puts a byte that is not valid UTF-8 into the device name, which the append has to replace
    // before it hashes and writes.
    queue.device = "bad \xFF device";
    auto entry = queue.append("kind \xC0", {{"name \xFE", "file \x80.txt"},
                                            {"n", -0.0},
                                            {"f", 1.5e-7},
                                            {"i", -5},
                                            {"nan", std::nan("")},
                                            {"bin", json::binary({1, 2})}});
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->device, "bad \xEF\xBF\xBD device");
    auto line = split_lines(read_file(path)).at(0);
    auto back = read_line(line);
    ASSERT_TRUE(back.has_value()) << back.error();
    // This holds only if append returns the entry as it was written, not as it was passed in: NaN,
    // for one, has become null, and a NaN left in the returned entry would not even equal itself.
    EXPECT_EQ(*back, *entry);
    EXPECT_EQ(write_line(*back), line);
    EXPECT_EQ(hash_of(*back), entry->hash);
    EXPECT_EQ(open_ok(path).next_seq, 1u);
}

TEST(AuditQueueAppend, FailureLeavesTheQueueWhereItWas) {
    tc_test::TempDir dir;
    auto path = dir.path() / "audit" / "device.jsonl";
    auto queue = open_ok(path);
    ASSERT_TRUE(queue.append("step", 1).has_value());
    auto seq = queue.next_seq;
    auto hash = queue.last_hash;

    // A folder where the log file should be.
    fs::rename(path, dir.path() / "kept.jsonl");
    // The queue was opened while the log was still a file. The append fails all the same, so it
    // must look the path up again at each call.
    fs::create_directory(path);
    auto failed = queue.append("step", 2);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "audit log at " + path.string() + ": Is a directory (os error 21)");
    EXPECT_EQ(queue.next_seq, seq);
    EXPECT_EQ(queue.last_hash, hash);

    // A file where a folder should be.
    AuditQueue blocked{dir.write("plain", "x") / "audit" / "device.jsonl", "desk"};
    // This queue was built directly, without open, so the first thing to meet the regular file in
    // the middle of the path is append itself.
    auto not_folder = blocked.append("step", 3);
    ASSERT_FALSE(not_folder.has_value());
    EXPECT_TRUE(not_folder.error().is_io());
    EXPECT_EQ(blocked.next_seq, 0u);

    fs::remove(path);
    fs::rename(dir.path() / "kept.jsonl", path);
    auto next = queue.append("step", 4);
    ASSERT_TRUE(next.has_value());
    // The failed append used up no sequence number: entry 0 is in the file, the failure came in
    // between, and this entry is still number 1 and linked to entry 0.
    EXPECT_EQ(next->seq, seq);
    EXPECT_EQ(next->prev, hash);
    EXPECT_EQ(open_ok(path).next_seq, 2u);
}

TEST(AuditQueueOpen, OnlyAMissingFileStartsOver) {
    tc_test::TempDir dir;
    auto folder = dir.mkdir("audit");
    // Any error other than a missing file has to be reported. Treating it as an empty log would
    // start a second chain at entry 0.
    EXPECT_EQ(failure(folder), "audit log at " + folder.string() + ": Is a directory (os error 21)");
    auto under_file = dir.write("plain", "x") / "device.jsonl";
    EXPECT_EQ(failure(under_file), "audit log at " + under_file.string() + ": Not a directory (os error 20)");
    auto bad_name = dir.path() / "bad\xFF" / "device.jsonl";
    fs::create_directories(bad_name);
    // The path holds a raw FF byte, which the message must show as U+FFFD so that the error text
    // stays valid UTF-8.
    EXPECT_EQ(failure(bad_name),
              "audit log at " + dir.str() + "/bad\xEF\xBF\xBD/device.jsonl: Is a directory (os error 21)");
}

// One log of 1,000 entries made by the writer, damaged a different way in each case.
class DamagedLog : public ::testing::Test {
protected:
    // Runs once for the whole suite, since a thousand appends per test would be wasteful. The log
    // comes from the real writer, so its hashes are right and whatever a case reports stems from
    // its own edit.
    static void SetUpTestSuite() {
        dir_ = new tc_test::TempDir;
        auto path = dir_->path() / "device.jsonl";
        auto queue = AuditQueue::open(path, "desk").value();
        for (std::uint64_t i = 0; i < 1000; ++i) ASSERT_TRUE(queue.append("step", step_data(i)).has_value());
        last_hash_ = new std::string(queue.last_hash);
        lines_ = new std::vector<std::string>(split_lines(read_file(path)));
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete lines_;
        delete last_hash_;
    }

    // The counter gives every case its own file name (case-0.jsonl, case-1.jsonl and so on), so no
    // case reads what another one wrote.
    static fs::path place(const std::string& text) {
        static int n = 0;
        return dir_->write("case-" + std::to_string(n++) + ".jsonl", text);
    }
    // Changes one byte of the value of `field` in `line`, keeping the line valid JSON.
    static std::string edit_byte(std::string line, const std::string& field) {
        // The added 3 covers the two quotes and the colon. An opening quote or brace is then
        // skipped, and for an object the quote of its first key too, so editing "data" changes the
        // key "answer" to "bnswer".
        auto at = line.find("\"" + field + "\":") + field.size() + 3;
        if (line[at] == '"' || line[at] == '{') ++at;
        if (line[at] == '"') ++at;
        char& c = line[at];
        // The characters at the end of a range step down instead of up: 9 becomes 8 and f becomes
        // e. A digit thus stays a digit and a hash stays lower-case hex, leaving the chain check
        // as the only thing that can object.
        c = c == '9' ? '8' : c == 'f' ? 'e' : c == 'z' ? 'y' : static_cast<char>(c + 1);
        return line;
    }

    // Shared by all tests of the suite, so a test copies *lines_ before changing it.
    static tc_test::TempDir* dir_;
    static std::vector<std::string>* lines_;
    static std::string* last_hash_;
};

tc_test::TempDir* DamagedLog::dir_ = nullptr;
std::vector<std::string>* DamagedLog::lines_ = nullptr;
std::string* DamagedLog::last_hash_ = nullptr;

TEST_F(DamagedLog, IntactLogOpensAtItsEnd) {
    ASSERT_EQ(lines_->size(), 1000u);
    auto queue = open_ok(place(join_lines(*lines_)));
    EXPECT_EQ(queue.next_seq, 1000u);
    EXPECT_EQ(queue.last_hash, *last_hash_);
    EXPECT_FALSE(queue.unterminated);
}

TEST_F(DamagedLog, EachDamageIsFoundAtItsEntryOrLine) {
    const std::string chain5 = "audit log chain breaks at entry 5";
    struct Case {
        const char* what;
        std::function<void(std::vector<std::string>&)> damage;
        std::string expect;
    };
    // Upper-case hex stands for the same hash value, yet it must be refused: the stored hash is
    // compared as text. Digits pass through toupper unchanged.
    auto upper_hash = [](std::vector<std::string>& l) {
        auto at = l[5].find("\"hash\":\"") + 8;
        for (auto i = at; i < at + 64; ++i) l[5][i] = static_cast<char>(std::toupper(l[5][i]));
    };
    const Case cases[] = {
        {"seq", [](auto& l) { l[5] = edit_byte(l[5], "seq"); }, chain5},
        {"at_ms", [](auto& l) { l[5] = edit_byte(l[5], "at_ms"); }, chain5},
        {"device", [](auto& l) { l[5] = edit_byte(l[5], "device"); }, chain5},
        {"kind", [](auto& l) { l[5] = edit_byte(l[5], "kind"); }, chain5},
        {"data", [](auto& l) { l[5] = edit_byte(l[5], "data"); }, chain5},
        {"data, deep", [](auto& l) { l[5] = edit_byte(l[5], "b"); }, chain5},
        {"prev", [](auto& l) { l[5] = edit_byte(l[5], "prev"); }, chain5},
        {"hash", [](auto& l) { l[5] = edit_byte(l[5], "hash"); }, chain5},
        {"hash in upper case", upper_hash, chain5},
        {"deleted line", [](auto& l) { l.erase(l.begin() + 5); }, chain5},
        {"swapped lines", [](auto& l) { std::swap(l[5], l[6]); }, chain5},
        {"inserted line", [](auto& l) { l.insert(l.begin() + 6, l[3]); }, "audit log chain breaks at entry 6"},
        {"first line gone", [](auto& l) { l.erase(l.begin()); }, "audit log chain breaks at entry 0"},
        {"torn last line", [](auto& l) { l[999].resize(l[999].size() / 2); },
         "audit log line 1000 is not valid: "},
        {"blank then {}", [](auto& l) { l.insert(l.begin() + 2, "   "); l[3] = "{}"; },
         "audit log line 4 is not valid: missing field `seq` at line 1 column 2"},
        {"invalid UTF-8", [](auto& l) { l[7].insert(l[7].find("Read") + 4, "\xFF"); },
         "audit log line 8 is not valid: stream did not contain valid UTF-8 at line 1 column "},
        {"duplicate key", [](auto& l) { l[9].insert(l[9].size() - 1, ",\"kind\":\"step\""); },
         "audit log line 10 is not valid: duplicate field `kind` at line 1 column "},
    };
    for (const auto& c : cases) {
        auto lines = *lines_;
        c.damage(lines);
        auto got = failure(place(join_lines(lines)));
        EXPECT_TRUE(got.starts_with(c.expect)) << c.what << ": " << got;
    }
}

TEST_F(DamagedLog, ToleratesCrlfBlankLinesOtherKeysAndTheArrayForm) {
    auto lines = *lines_;
    // Goes in just before the closing brace. Unknown keys are outside the hash, so the chain still
    // holds.
    lines[1].insert(lines[1].size() - 1, ",\"note\":{\"x\":[1,2]}");
    auto entry = read_line(lines[2]).value();
    lines[2] = json::array({entry.seq, entry.at_ms, entry.device, entry.kind, entry.data, entry.prev, entry.hash})
                   .dump();
    lines.insert(lines.begin() + 4, "");
    lines.insert(lines.begin() + 4, "\t \xE2\x80\x83");
    auto queue = open_ok(place(join_lines(lines, "\r\n")));
    EXPECT_EQ(queue.next_seq, 1000u);
    EXPECT_EQ(queue.last_hash, *last_hash_);

    lines.back().resize(10);
    EXPECT_TRUE(failure(place(join_lines(lines, "\r\n"))).starts_with("audit log line 1002 is not valid: "));
}

TEST_F(DamagedLog, LastLineWithoutItsNewlineIsAcceptedAndEndedByTheNextAppend) {
    auto text = join_lines(*lines_);
    text.pop_back();
    auto path = place(text);
    auto queue = open_ok(path);
    EXPECT_EQ(queue.next_seq, 1000u);
    EXPECT_TRUE(queue.unterminated);
    auto next = queue.append("step", {{"after", true}});
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->prev, *last_hash_);
    // The append first supplies the missing newline, then writes its own line. Without that, two
    // entries would run together on one line and neither could be read.
    EXPECT_EQ(read_file(path), text + "\n" + write_line(*next) + "\n");
    EXPECT_EQ(open_ok(path).next_seq, 1001u);
}

// A writer that dies at any point, or whose disk fills in the middle of a line, may lose
// the entry it was writing, but never an entry before it, and never leaves a log that the
// next writer cannot continue once the torn line is set aside.
TEST(AuditQueueCrash, DeadWritersLoseAtMostTheTornEntry) {
    tc_test::TempDir dir;
    auto path = dir.path() / "audit" / "device.jsonl";
    // The fixed seed repeats the drawn sizes and delays, but where a kill lands still depends on
    // the scheduler.
    std::mt19937 random(20261231);
    int torn = 0;
    for (int round = 0; round < 200; ++round) {
        // Keep the log small so that verifying it every round stays quick.
        if (fs::exists(path) && fs::file_size(path) > (8u << 20)) fs::remove(path);
        // Counted before the newline is stripped below. Stripping loses no entry, so the count
        // stays a valid lower bound for the end of the round.
        std::uint64_t before = fs::exists(path) ? open_ok(path).next_seq : 0;
        // Now and then a line is left without its "\n", as by a writer that died between.
        if (round % 7 == 3 && fs::exists(path)) {
            auto text = read_file(path);
            if (!text.empty() && text.back() == '\n') spit(path, text.substr(0, text.size() - 1));
        }
        // Every fourth writer gets a file size limit a little beyond the log's end: its disk
        // "fills" inside some line.
        bool full_disk = round % 4 == 1;
        // Taken after any stripping, so the limit lies 1 to 3000 bytes past the current end and
        // the writer is sure to run into it.
        auto limit = (fs::exists(path) ? fs::file_size(path) : 0) + 1 + random() % 3000;
        // The child reports through this pipe: "o" once the log is open, "b" before a large append
        // and "+" after an append has returned. Bytes already sent outlive the child, so the
        // parent can count them after the kill.
        int acks[2];
        ASSERT_EQ(::pipe(acks), 0);
        auto seed = random();
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(acks[0]);
            if (full_disk) {
                ::signal(SIGXFSZ, SIG_IGN);
                // With SIGXFSZ ignored, a write past this limit returns an error as a full disk
                // would, instead of killing the process.
                rlimit size{limit, limit};
                if (::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(5);
            }
            auto queue = AuditQueue::open(path, "desk");
            // Each way out has its own code so that the parent can tell them apart. _exit is used
            // so that the forked copy of the test program runs no exit handlers and flushes no
            // inherited buffers.
            if (!queue) ::_exit(2);
            if (::write(acks[1], "o", 1) != 1) ::_exit(4);
            std::mt19937 sizes(seed);
            for (std::uint64_t i = 0;; ++i) {
                // Now and then a large entry, so a kill can land inside its write.
                bool big = !full_disk && sizes() % 3 == 0;
                // Large texts run from 256 KiB to just under 768 KiB, small ones from 0 to 199
                // bytes.
                auto size = big ? (256u << 10) + sizes() % (512u << 10) : sizes() % 200;
                json data = {{"i", i}, {"text", std::string(size, 'x')}};
                if (big && ::write(acks[1], "b", 1) != 1) ::_exit(4);
                auto seq = queue->next_seq;
                // Code 3 is the expected end on a full disk: the append failed and next_seq stayed
                // put. Code 6 means a failed append still moved the queue.
                if (!queue->append("step", std::move(data))) ::_exit(queue->next_seq == seq ? 3 : 6);
                if (::write(acks[1], "+", 1) != 1) ::_exit(4);
            }
        }
        ::close(acks[1]);
        std::uint64_t acked = 0;
        auto count = [&](char c) { acked += c == '+' ? 1 : 0; };
        char c = 0;
        // Waits until the child has opened the log, so that a kill cannot come before there is
        // anything to test. The parent has closed its own write end, so a child that exits early
        // gives end of file here, not a hang.
        ASSERT_EQ(::read(acks[0], &c, 1), 1) << "writer could not open the log";
        if (!full_disk) {
            // Some writers are killed once a large entry begins, so the kill may land in its write.
            if (round % 2 == 0) {
                while (::read(acks[0], &c, 1) == 1 && c != 'b') count(c);
                ::usleep(static_cast<useconds_t>(random() % 3000));
            } else {
                ::usleep(static_cast<useconds_t>(random() % 8000));
            }
            ::kill(child, SIGKILL);
        }
        // A writer with a size limit is waited for before its acks are read. That cannot block:
        // 3000 bytes hold only a few entries, so their acks fit in the pipe.
        int status = 0;
        ::waitpid(child, &status, 0);
        if (full_disk) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "round " << round << ": " << status;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped on its own with " << WEXITSTATUS(status);
        }
        char buffer[256];
        for (ssize_t n; (n = ::read(acks[0], buffer, sizeof buffer)) > 0;)
            for (ssize_t i = 0; i < n; ++i) count(buffer[i]);
        ::close(acks[0]);

        auto queue = AuditQueue::open(path, "desk");
        if (!queue) {
            // Only the line being written may be broken: the last one, and nothing after it.
            auto* bad = std::get_if<AuditError::BadLine>(&queue.error().reason);
            ASSERT_NE(bad, nullptr) << queue.error().message();
            auto text = read_file(path);
            auto lines = split_lines(text);
            ASSERT_EQ(bad->line, lines.size()) << queue.error().message();
            ASSERT_NE(text.back(), '\n');
            lines.pop_back();
            // Sets the torn line aside by rewriting the log without it; the next round then
            // carries on from this file.
            spit(path, join_lines(lines));
            queue = AuditQueue::open(path, "desk");
            ASSERT_TRUE(queue.has_value()) << queue.error().message();
            ++torn;
        }
        // At least, not exactly: a writer can be killed after its line reached the file but before
        // it sent the "+".
        ASSERT_GE(queue->next_seq, before + acked) << "round " << round;
    }
    // If no round tore a line, the recovery branch above never ran and the test would have shown
    // little.
    EXPECT_GT(torn, 0);
    RecordProperty("torn", torn);
}
