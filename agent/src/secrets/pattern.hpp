#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

struct pcre2_real_code_8;

namespace tc_agent::secrets {

// One fixed regular expression, compiled once with Unicode classes and JIT. The text is
// part of the program, so a pattern that does not compile ends the process.
class Pattern {
public:
    explicit Pattern(std::string_view text);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    struct Span {
        std::size_t begin;
        std::size_t end;
    };

    // The first match at or after `from`. The subject must be valid UTF-8.
    std::optional<Span> find(std::string_view subject, std::size_t from = 0) const;
    bool matches(std::string_view subject) const { return find(subject).has_value(); }

private:
    pcre2_real_code_8* code_ = nullptr;
};

}  // namespace tc_agent::secrets
