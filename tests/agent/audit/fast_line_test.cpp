// The log's quick reader must agree with its writer byte for byte: every entry the writer
// makes, whatever its data, has to verify on the quick road, or opening a long log slows
// to the careful reader's pace.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "audit/fast_line.hpp"
#include "tc_agent/audit/entry.hpp"

using nlohmann::json;
using tc_agent::audit::continues_chain;
using tc_agent::audit::Entry;
using tc_agent::audit::hash_of;
using tc_agent::audit::read_line;
using tc_agent::audit::write_line;
using tc_agent::audit::zero_hash;

namespace {

// Draws random entries from one seeded generator. Every call advances the shared state, so adding
// or reordering calls changes all the values that follow.
class Values {
public:
    explicit Values(unsigned seed) : random_(seed) {}

    std::string text() {
        static const std::string pieces[] = {"a", "Z", "\"", "\\", "/", "\b", "\t", "\n", "\f", "\r", "\x01", "\x1f",
                                             "\x7f", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", " ", "0"};
        std::string out;
        // Joins 0 to 7 pieces. Each piece is a whole character, so the result is valid UTF-8 and
        // nothing gets replaced on writing.
        for (auto n = random_() % 8; n > 0; --n) out += pieces[random_() % std::size(pieces)];
        return out;
    }

    double any_double() {
        for (;;) {
            // Any 64 bits can come up, which reaches subnormal and extreme values. NaN and
            // infinity are drawn again, as they would be written as null.
            auto value = std::bit_cast<double>((std::uint64_t(random_()) << 32) | random_());
            if (std::isfinite(value)) return value;
        }
    }

    json value(int depth) {
        // Below depth 3 only the seven scalar cases remain, so arrays and objects nest at most
        // four deep and the recursion ends.
        switch (random_() % (depth > 3 ? 7 : 9)) {
        case 0: return nullptr;
        case 1: return random_() % 2 == 0;
        // Gives -1 to -1000 and never 0, so the value is always a negative integer.
        case 2: return -static_cast<std::int64_t>(random_() % 1000) - 1;
        case 3: return (std::uint64_t(random_()) << 32) | random_();
        case 4: return any_double();
        case 5: {
            // Random bits would almost never hit these: whole numbers, both zeros and the ends of
            // the double range.
            static const double specials[] = {-0.0, 0.0, 1.5e-7, 5.0, 1e20, 0.1, 5e-324, 1.7976931348623157e308};
            return specials[random_() % std::size(specials)];
        }
        case 6: return text();
        case 7: {
            json array = json::array();
            for (auto n = random_() % 4; n > 0; --n) array.push_back(value(depth + 1));
            return array;
        }
        default: {
            json object = json::object();
            // Keys may repeat and then overwrite each other, so the object can have fewer than n
            // members.
            for (auto n = random_() % 5; n > 0; --n) object[text()] = value(depth + 1);
            return object;
        }
        }
    }

    Entry entry(std::uint64_t seq, const std::string& prev) {
        Entry e{seq, (std::uint64_t(random_()) << 16) | random_(), text(), text(), value(0), prev, {}};
        // Must come last, since the hash covers the members set above.
        e.hash = hash_of(e);
        return e;
    }

private:
    std::mt19937 random_;
};

}  // namespace

TEST(FastLine, VerifiesEveryLineTheWriterMakes) {
    Values values(7);
    simdjson::dom::parser parser;
    std::string prev(zero_hash);
    for (std::uint64_t seq = 0; seq < 3000; ++seq) {
        auto entry = values.entry(seq, prev);
        auto line = write_line(entry);
        std::string hash;
        // The expected seq and prev come from the caller, and the verified hash is handed back to
        // serve as the next prev. One parser serves all lines, as it does in a long log.
        ASSERT_TRUE(continues_chain(parser, line, seq, prev, hash)) << line;
        EXPECT_EQ(hash, entry.hash);

        // The careful reader gives back the same entry, so its hash stays put too.
        auto back = read_line(line);
        ASSERT_TRUE(back.has_value()) << line << ": " << back.error();
        EXPECT_EQ(hash_of(*back), entry.hash) << line;
        EXPECT_EQ(write_line(*back), line);
        prev = entry.hash;
    }
}

TEST(FastLine, LeavesEverythingElseToTheCarefulReader) {
    Entry entry{3, 1700000000000, "desk", "step", json::parse(R"({"b": [1, {"y": 2, "x": 1}], "a": "q"})"),
                std::string(zero_hash), {}};
    entry.hash = hash_of(entry);
    const auto line = write_line(entry);
    simdjson::dom::parser parser;
    std::string hash;
    // The unchanged line has to pass first; otherwise the refusals below could succeed for an
    // unrelated reason.
    ASSERT_TRUE(continues_chain(parser, line, 3, zero_hash, hash));

    auto replaced = [&](const std::string& from, const std::string& to) {
        auto copy = line;
        // `from` must occur in the line, because replace throws when find comes back empty-handed.
        // Only the first match is changed.
        copy.replace(copy.find(from), from.size(), to);
        return copy;
    };
    // A refusal here does not mean that the log is damaged. The line with the extra "note" key and
    // the one wrapped in an array show this: the first is fine for read_line, which skips unknown
    // keys. In the case that sets x to 2 the form is intact and only the hash gives it away.
    const std::string refused[] = {
        replaced("\"seq\":3", "\"seq\":3.0"),
        replaced("\"seq\":3", "\"seq\":-3"),
        replaced("\"kind\":\"step\"", "\"kind\":\"step\",\"kind\":\"step\""),
        replaced("\"kind\":\"step\"", "\"note\":1,\"kind\":\"step\""),
        replaced("\"x\":1", "\"x\":1,\"x\":1"),
        replaced("\"x\":1", "\"x\":2"),
        replaced("\"device\":\"desk\"", "\"device\":7"),
        replaced(",\"hash\":\"" + entry.hash + "\"", ""),
        "[" + line + "]",
        line.substr(0, line.size() - 1),
    };
    for (const auto& text : refused) EXPECT_FALSE(continues_chain(parser, text, 3, zero_hash, hash)) << text;
    // The line itself is intact in these two checks; only the position or the previous hash the
    // caller expects is different.
    EXPECT_FALSE(continues_chain(parser, line, 4, zero_hash, hash));
    EXPECT_FALSE(continues_chain(parser, line, 3, entry.hash, hash));
}
