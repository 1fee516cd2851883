#define PCRE2_CODE_UNIT_WIDTH 8
#include "secrets/pattern.hpp"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tc_agent::secrets {

namespace {

// Match data is per thread so that the shared compiled patterns stay read-only. Only the
// whole match is needed, so one pair of offsets serves every pattern.
class MatchData {
public:
    MatchData() : data_(pcre2_match_data_create(1, nullptr)) {
        if (data_ == nullptr) std::abort();
    }
    ~MatchData() { pcre2_match_data_free(data_); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
    pcre2_match_data* get() const { return data_; }

private:
    pcre2_match_data* data_;
};

pcre2_match_data* thread_match_data() {
    thread_local MatchData data;
    return data.get();
}

}  // namespace

Pattern::Pattern(std::string_view text) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), PCRE2_UTF | PCRE2_UCP,
                          &error, &offset, nullptr);
    if (code_ == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        std::fprintf(stderr, "secrets: pattern %.*s does not compile at %zu: %s\n", static_cast<int>(text.size()),
                     text.data(), static_cast<std::size_t>(offset), reinterpret_cast<const char*>(message));
        std::abort();
    }
    // Without JIT the interpreter gives the same answers, only slower.
    (void)pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
}

Pattern::~Pattern() { pcre2_code_free(code_); }

std::optional<Pattern::Span> Pattern::find(std::string_view subject, std::size_t from) const {
    if (from > subject.size()) return std::nullopt;
    pcre2_match_data* data = thread_match_data();
    // Callers hand over valid UTF-8 only; checking it again on every line would cost more
    // than the match itself.
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                         PCRE2_NO_UTF_CHECK, data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) {
        // A resource limit hit on a hostile subject. These patterns guard files of
        // passwords and keys, so an undecided test counts as found, never as clean.
        std::fprintf(stderr, "secrets: pattern match failed (%d); counting it as a match\n", rc);
        return Span{from, from};
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    return Span{ovector[0], ovector[1]};
}

}  // namespace tc_agent::secrets
