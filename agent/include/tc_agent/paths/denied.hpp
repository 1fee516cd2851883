#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace tc_agent::paths {

// A refusal of the agent: one of a closed set of finished sentences for the person.
class Denied {
public:
    enum class Kind : std::uint8_t {
        NotAbsolute,
        BadName,
        NotShared,
        Blocked,
        SystemFolder,
        WrongType,
        TooBig,
        ReadOnly,
        NameTaken,
        NotFound,
        NotFolder,
        NotFile,
        Say,
    };

    static Denied not_absolute() { return Denied(Kind::NotAbsolute); }
    static Denied bad_name(std::string name) { return Denied(Kind::BadName, std::move(name)); }
    static Denied not_shared() { return Denied(Kind::NotShared); }
    static Denied blocked() { return Denied(Kind::Blocked); }
    static Denied system_folder() { return Denied(Kind::SystemFolder); }
    static Denied wrong_type(std::string allowed) { return Denied(Kind::WrongType, std::move(allowed)); }
    // Sizes already in whole megabytes.
    static Denied too_big(std::uint64_t size_mb, std::uint64_t limit_mb);
    // Sizes in bytes: the size is rounded up and the limit down, so the sentence never
    // shows a file as fitting when it does not.
    static Denied too_big_bytes(std::uint64_t size, std::uint64_t limit);
    static Denied read_only() { return Denied(Kind::ReadOnly); }
    static Denied name_taken() { return Denied(Kind::NameTaken); }
    static Denied not_found() { return Denied(Kind::NotFound); }
    static Denied not_folder() { return Denied(Kind::NotFolder); }
    static Denied not_file() { return Denied(Kind::NotFile); }
    static Denied say(std::string sentence) { return Denied(Kind::Say, std::move(sentence)); }

    Kind kind() const { return kind_; }
    // The carried text: the name of BadName, the types of WrongType, the sentence of Say.
    const std::string& text() const { return text_; }
    std::uint64_t size_mb() const { return size_mb_; }
    std::uint64_t limit_mb() const { return limit_mb_; }

    // The sentence shown to the person and sent to the web service.
    std::string message() const;
    explicit operator std::string() const { return message(); }

    friend bool operator==(const Denied&, const Denied&) = default;

private:
    explicit Denied(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    std::uint64_t size_mb_ = 0;
    std::uint64_t limit_mb_ = 0;
};

constexpr std::uint64_t bytes_per_mb = 1'048'576;

}  // namespace tc_agent::paths

namespace tc_agent {

template <class T>
using Result = std::expected<T, paths::Denied>;

}  // namespace tc_agent
