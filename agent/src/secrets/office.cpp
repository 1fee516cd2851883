#include "secrets/office.hpp"

#include <zip.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tc_agent/secrets/content.hpp"
#include "tc_agent/util/utf8.hpp"

namespace tc_agent::secrets {

namespace {

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
    void operator()(zip_file_t* member) const { zip_fclose(member); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

Archive open_archive(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return nullptr;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        zip_source_free(source);
        return nullptr;
    }
    return Archive(archive);
}

bool is_text_member(std::string_view name) {
    if (!name.ends_with(".xml")) return false;
    for (std::string_view part : {"sharedStrings", "worksheets/", "word/document", "slides/slide"})
        if (name.find(part) != std::string_view::npos) return true;
    return false;
}

// Reads at most `limit` bytes of one member, each byte inflated taken from `budget` (even
// when the member turns out unreadable, so damaged members cannot inflate without end).
// Nothing when the member is encrypted, packed in a way other than stored or deflate, or
// cannot be read.
std::optional<std::string> read_member(zip_t* archive, zip_uint64_t index, std::size_t limit, std::size_t& budget) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) return std::nullopt;
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) return std::nullopt;
    if (!(stat.valid & ZIP_STAT_COMP_METHOD)) return std::nullopt;
    if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) return std::nullopt;
    Member member(zip_fopen_index(archive, index, 0));
    if (!member) return std::nullopt;
    // One byte past the limit tells a member cut at the limit from one that ends there.
    const std::size_t wanted = std::min(limit, budget) + 1;
    std::string content;
    std::array<char, 65536> buffer;
    while (content.size() < wanted) {
        std::size_t want = std::min(buffer.size(), wanted - content.size());
        zip_int64_t got = zip_fread(member.get(), buffer.data(), want);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        content.append(buffer.data(), static_cast<std::size_t>(got));
        budget -= std::min(budget, static_cast<std::size_t>(got));
    }
    if (content.size() == wanted) {
        // Cut: a character split by the cut is dropped rather than taken for damage.
        content.resize(util::utf8_floor(content, wanted - 1));
    }
    return content;
}

// Paragraph, cell and string ends become line feeds, so each cell of a sheet and each
// paragraph of a document is a line; every other tag is dropped.
std::string plain_text(std::string_view xml) {
    std::string lines;
    lines.reserve(xml.size());
    std::size_t at = 0;
    while (at < xml.size()) {
        std::size_t open = xml.find("</", at);
        if (open == std::string_view::npos) break;
        std::string_view rest = xml.substr(open);
        std::size_t skip = 0;
        for (std::string_view end : {"</si>", "</w:p>", "</is>", "</a:p>"})
            if (rest.starts_with(end)) skip = end.size();
        lines.append(xml.substr(at, open - at));
        if (skip > 0) {
            lines += '\n';
            at = open + skip;
        } else {
            lines += "</";
            at = open + 2;
        }
    }
    lines.append(xml.substr(std::min(at, xml.size())));

    std::string text;
    text.reserve(lines.size());
    at = 0;
    while (at < lines.size()) {
        std::size_t open = lines.find('<', at);
        if (open == std::string::npos) break;
        std::size_t close = lines.find('>', open);
        if (close == std::string::npos) break;
        text.append(lines, at, open - at);
        at = close + 1;
    }
    text.append(lines, std::min(at, lines.size()));
    return text;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

bool office_holds_secrets(std::string_view bytes) {
    Archive archive = open_archive(bytes);
    if (!archive) return false;
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<zip_uint64_t> members;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name != nullptr && is_text_member(name)) members.push_back(static_cast<zip_uint64_t>(i));
    }
    std::size_t budget = office_total_limit;
    for (zip_uint64_t index : members) {
        if (budget == 0) break;
        auto xml = read_member(archive.get(), index, office_member_limit, budget);
        if (!xml || !util::is_valid_utf8(*xml)) continue;
        std::string text = plain_text(*xml);
        if (password_column(lines_of(text))) return true;
        if (key_inside(text) || holds_passwords(text)) return true;
    }
    return false;
}

}  // namespace tc_agent::secrets
