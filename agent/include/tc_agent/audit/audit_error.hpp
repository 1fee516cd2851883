#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

namespace tc_agent::audit {

// Why opening or writing the action log failed.
struct AuditError {
    // The file system failed; `path` is the log's path.
    struct Io {
        std::string path;
        std::error_code error;
    };
    // A line that is not an entry; `line` counts every physical line from 1.
    struct BadLine {
        std::uint64_t line = 0;
        std::string message;
    };
    // An entry that does not continue the chain; `entry` counts the entries accepted
    // before it, so it is the `seq` the broken entry should have had.
    struct Chain {
        std::uint64_t entry = 0;
    };

    std::variant<Io, BadLine, Chain> reason;

    static AuditError io(std::string path, std::error_code error) { return {Io{std::move(path), error}}; }
    static AuditError bad_line(std::uint64_t line, std::string message) {
        return {BadLine{line, std::move(message)}};
    }
    static AuditError chain(std::uint64_t entry) { return {Chain{entry}}; }

    bool is_io() const { return std::holds_alternative<Io>(reason); }

    // "audit log at {path}: {error}", "audit log line {line} is not valid: {message}" or
    // "audit log chain breaks at entry {entry}".
    std::string message() const;
};

}  // namespace tc_agent::audit
