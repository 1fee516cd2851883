/*
 * Decides whether text or file bytes hold keys or passwords, by pattern searches that depend on
 * the file name. Input is first brought to valid UTF-8, mended in a copy when needed, because the
 * inner helpers expect it; office documents go to their own check instead. Within named text the
 * key pattern comes first, code and JSON files stop there, tables have their first lines searched
 * for a password heading, and the line counting rule comes last.
 */
#include "tc_agent/secrets/content.hpp"

#include <cstring>
#include <string>

#include "secrets/office.hpp"
#include "secrets/pattern.hpp"
#include "secrets/pattern_texts.hpp"
#include "tc_agent/secrets/names.hpp"
#include "tc_agent/util/unicode.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::secrets {

namespace {

// Built on the first call and shared by later ones; initialisation of a local static is
// thread-safe.
const Pattern& key_pattern() {
    static const Pattern pattern{pattern_texts::key};
    return pattern;
}

const Pattern& header_pattern() {
    static const Pattern pattern{pattern_texts::header};
    return pattern;
}

struct LinePatterns {
    Pattern counting{pattern_texts::counting_line};
    Pattern account{pattern_texts::account_word};
};

const LinePatterns& line_patterns() {
    static const LinePatterns patterns;
    return patterns;
}

// The line that holds `offset`, without its line feed and a carriage return before it.
struct Line {
    std::string_view text;
    std::size_t next;  // where the following line starts (past the end when none)
};

// For "a\r\nb", offset 0 gives "a" and next 3, while offset 3 gives "b" and next 5, one past the
// size of 4, which ends a loop that runs while start <= size.
Line line_at(std::string_view text, std::size_t offset) {
    std::size_t begin = text.substr(0, offset).rfind('\n');
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    std::size_t end = text.find('\n', offset);
    std::size_t next = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (end == std::string_view::npos) {
        end = text.size();
    } else if (end > begin && text[end - 1] == '\r') {
        --end;
    }
    return {text.substr(begin, end - begin), next};
}

template <class F>
void for_each_line(std::string_view text, std::size_t max_lines, F&& f) {
    std::size_t start = 0;
    for (std::size_t n = 0; n < max_lines && start <= text.size(); ++n) {
        Line line = line_at(text, start);
        f(line.text);
        start = line.next;
    }
}

bool has_nul(std::string_view bytes) { return std::memchr(bytes.data(), '\0', bytes.size()) != nullptr; }

bool key_in_valid(std::string_view text) { return key_pattern().matches(text); }

bool holds_in_valid(std::string_view text) {
    const LinePatterns& patterns = line_patterns();
    // A line that matches on its own also matches at the same place in the whole text, so a
    // search over the whole text jumps straight to the next line worth testing alone.
    int counting = 0;
    std::size_t from = 0;
    while (counting < 2) {
        auto hit = patterns.counting.find(text, from);
        if (!hit) break;
        Line line = line_at(text, hit->begin);
        // The hit was found in the whole text; only a line that also matches by itself counts, and
        // the search resumes after it, so a line counts at most once.
        if (patterns.counting.matches(line.text)) ++counting;
        if (line.next > text.size()) break;
        from = line.next;
    }
    // Two such lines are enough; a single one needs the account pattern somewhere in the text, and
    // none means no.
    if (counting == 2) return true;
    if (counting == 0) return false;
    return patterns.account.matches(text);
}

bool in_valid_text(std::string_view name, std::string_view text);

}  // namespace

bool key_inside(std::string_view text) {
    if (!util::is_valid_utf8(text)) return key_in_valid(util::lossy_utf8(text));
    return key_in_valid(text);
}

bool password_column(const std::vector<std::string_view>& cells) {
    const Pattern& header = header_pattern();
    for (std::string_view cell : cells) {
        // Cells come from text that was checked as a whole, or from the caller; an invalid one
        // cannot match the header, so it is passed over rather than mended.
        if (!util::is_valid_utf8(cell)) continue;
        std::string_view core = util::trim_white(cell);
        while (!core.empty() && core.front() == '"') core.remove_prefix(1);
        while (!core.empty() && core.back() == '"') core.remove_suffix(1);
        // Quotes may enclose more white space, so a cell like " Password " needs a second trim
        // once they are gone.
        core = util::trim_white(core);
        if (header.matches(core)) return true;
    }
    return false;
}

bool holds_passwords(std::string_view text) {
    if (!util::is_valid_utf8(text)) return holds_in_valid(util::lossy_utf8(text));
    return holds_in_valid(text);
}

bool in_text(std::string_view name, std::string_view text) {
    if (!util::is_valid_utf8(text)) return in_valid_text(name, util::lossy_utf8(text));
    return in_valid_text(name, text);
}

bool in_bytes(std::string_view name, std::string_view bytes) {
    const std::string extension = ext(name);
    if (extension == "xlsx" || extension == "xlsm" || extension == "docx" || extension == "pptx")
        return office_holds_secrets(bytes);
    if (util::is_valid_utf8(bytes)) return in_valid_text(name, bytes);
    // Reached only when the bytes are not valid UTF-8: a NUL then marks them as binary, which is
    // not searched, while other text is mended and searched.
    if (has_nul(bytes)) return false;
    return in_valid_text(name, util::lossy_utf8(bytes));
}

namespace {

bool in_valid_text(std::string_view name, std::string_view text) {
    if (key_in_valid(text)) return true;
    // Keys have been looked for by now, so code and JSON files skip just the password rules.
    if (is_code(name)) return false;
    const std::string extension = ext(name);
    if (extension == "json") return false;
    if (extension == "csv" || extension == "tsv") {
        std::vector<std::string_view> cells;
        // Cells of the first five lines go into one list, so a heading below a title row is still
        // found. Each line is cut at every comma, tab or semicolon, quoted or not: "name;password"
        // gives two cells.
        for_each_line(text, 5, [&](std::string_view line) {
            std::size_t begin = 0;
            for (;;) {
                std::size_t cut = line.find_first_of(",\t;", begin);
                if (cut == std::string_view::npos) {
                    cells.push_back(line.substr(begin));
                    break;
                }
                cells.push_back(line.substr(begin, cut - begin));
                begin = cut + 1;
            }
        });
        if (password_column(cells)) return true;
    }
    return holds_in_valid(text);
}

}  // namespace

}  // namespace tc_agent::secrets
