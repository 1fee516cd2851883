/*
 * Builds keys, signatures and archives in memory, so that the tests need no stored key or prepared
 * file. A `KeyPair` writes its public key and its signatures as minisign text, wrapped once more
 * in Base64. Archives go through `gzipped`, which sets up libarchive and collects the bytes in a
 * string, while its callers decide what is written: `tar_gz` writes ordinary entries,
 * `claims_size` a tar header made by hand. `install_archive` puts a complete install folder
 * together on top of `tar_gz`.
 */
#pragma once

// What a maker's release tooling produces, made at test time: a key pair in the minisign
// format, signatures over archives, and .tar.gz archives written entry by entry.

#include "tallowcreek_desktop_lib/updates/install_folder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace release_kit {

inline std::string base64(const std::string& bytes) {
    // The length macro counts the closing NUL that libsodium writes, so the string needs room for
    // it and the resize below drops it again. Three bytes give 5 here and 4 characters in the end.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

inline std::string unbase64(const std::string& text) {
    // Decoded bytes are never more than the characters they came from, so the text's own size is
    // room enough; `length` then gives the real size.
    std::string out(text.size(), '\0');
    size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                      &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(length);
    return out;
}

// The id only names the key; it is not computed from it. Tests may therefore overwrite it to give
// two different keys the same id.
struct KeyPair {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, 32> pk{};
    std::array<unsigned char, 64> sk{};

    static KeyPair make() {
        // libsodium must be initialised before keys or random bytes are made. Repeated calls
        // return 1, so only a negative result is a failure and `make` can be called any number of
        // times.
        if (sodium_init() < 0) std::abort();
        KeyPair pair;
        crypto_sign_keypair(pair.pk.data(), pair.sk.data());
        randombytes_buf(pair.id.data(), pair.id.size());
        return pair;
    }

    // The public key file's text and its Base64 form, as the configuration carries it.
    std::string public_file() const {
        // The encoded line holds 2 bytes of algorithm name, 8 of id and 32 of key: 42 bytes, or 56
        // Base64 characters.
        std::string raw = "Ed";
        raw.append(reinterpret_cast<const char*>(id.data()), id.size());
        raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
        return "untrusted comment: minisign public key\n" + base64(raw) + "\n";
    }
    // Base64 twice over: the key line inside the file is encoded already, and then the whole file
    // is.
    std::string configured() const { return base64(public_file()); }

    // A signature file over `data` (hashed: the "ED" form), in Base64 as a feed carries it.
    std::string sign(const std::string& data, const std::string& trusted, bool hashed = true) const {
        std::string message = data;
        // In the hashed form the signature covers the 64-byte BLAKE2b hash of the data, made
        // without a key, and not the data itself.
        if (hashed) {
            unsigned char hash[crypto_generichash_BYTES_MAX];
            crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
        }
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             sk.data());
        // The two letters tell the verifier which form was signed, so they must agree with
        // `hashed`. With id and signature the line holds 74 bytes.
        std::string raw = hashed ? "ED" : "Ed";
        raw.append(reinterpret_cast<const char*>(id.data()), id.size());
        raw.append(reinterpret_cast<const char*>(sig), sizeof sig);
        // The second signature covers the 64 raw bytes of the first, without letters or id,
        // followed directly by the trusted comment. This ties the comment to this one signature:
        // changing either makes the second check fail.
        std::string global_message(reinterpret_cast<const char*>(sig), sizeof sig);
        global_message += trusted;
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                             global_message.size(), sk.data());
        // Four lines, in the order a minisign file has them. The trusted comment stays readable
        // text, which lets a test decode the file and alter it.
        std::string file = "untrusted comment: signature from minisign secret key\n" + base64(raw) +
                           "\ntrusted comment: " + trusted + "\n" +
                           base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
        return base64(file);
    }
};

struct Entry {
    enum class Type { file, folder, symlink, hardlink, fifo };
    std::string path;
    Type type = Type::file;
    std::string content{};  // file content, or a link's target
    // The default suits data files. Folders and programs need 0755 passed in, or they couldn't be
    // entered or run after unpacking.
    unsigned mode = 0644;
};

// A gzip-compressed archive in the given format, its entries written by `fill`.
template <class Fill>
std::string gzipped(int (*set_format)(archive*), Fill fill) {
    // Filter, format and block size have to be set before the archive is opened for writing.
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    set_format(writer);
    // Keeps libarchive from padding the last block with zeros, so the result ends where the gzip
    // data ends.
    archive_write_set_bytes_in_last_block(writer, 1);
    std::string out;
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
            // libarchive hands back `&out` as `data`. Returning the full size tells it that
            // everything was taken.
            static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    fill(writer);
    // Closing flushes what the compressor still holds into `out`, so it must come before `out` is
    // returned.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

inline std::string tar_gz(const std::vector<Entry>& entries) {
    return gzipped(archive_write_set_format_pax_restricted, [&](archive* writer) {
        for (const auto& e : entries) {
            archive_entry* entry = archive_entry_new();
            archive_entry_set_pathname(entry, e.path.c_str());
            archive_entry_set_perm(entry, e.mode);
            switch (e.type) {
                case Entry::Type::file:
                    archive_entry_set_filetype(entry, AE_IFREG);
                    // The tar header carries the size, so it must be known before the header is
                    // written.
                    archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                    break;
                case Entry::Type::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
                case Entry::Type::symlink:
                    archive_entry_set_filetype(entry, AE_IFLNK);
                    archive_entry_set_symlink(entry, e.content.c_str());
                    break;
                case Entry::Type::hardlink:
                    // A hard link is a regular file entry that names its target; it has no content
                    // of its own here.
                    archive_entry_set_filetype(entry, AE_IFREG);
                    archive_entry_set_hardlink(entry, e.content.c_str());
                    break;
                case Entry::Type::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
            }
            archive_write_header(writer, entry);
            // For links `content` is the target and already stands in the header, so only files
            // write data.
            if (e.type == Entry::Type::file) archive_write_data(writer, e.content.data(), e.content.size());
            archive_entry_free(entry);
        }
    });
}

// As a `std::string` it can be joined to a path with +.
inline const std::string marker_name(tallowcreek_desktop_lib::updates::marker_name);

// A .tar.gz whose one file claims to hold `size` bytes; what follows is cut short, as only
// the header of such a bomb need be read to refuse it.
inline std::string claims_size(const std::string& name, unsigned long long size) {
    // Zero-filled, so that each field not set below is empty and short texts end in a NUL.
    std::string header(512, '\0');
    // Copies without a closing NUL and without checking the length: the text must fit its field.
    // The name has 100 bytes.
    auto put = [&](std::size_t at, const std::string& text) { std::memcpy(&header[at], text.data(), text.size()); };
    char octal[16];
    put(0, name);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    // Sizes are octal text: 1024 becomes "00000002000". Eleven digits reach up to one byte less
    // than 8 GiB.
    std::snprintf(octal, sizeof octal, "%011llo", size);
    put(124, octal);
    put(136, "00000000000");
    header[156] = '0';
    put(257, "ustar");
    put(263, "00");
    // The checksum is defined as the sum of the header with its own field read as eight spaces.
    // Every other field must be filled in by now, since a later change would make the sum wrong.
    std::memset(&header[148], ' ', 8);
    unsigned sum = 0;
    // Added as unsigned bytes, so a name with bytes above 127 doesn't lower the sum.
    for (unsigned char c : header) sum += c;
    // Six digits are enough: 512 bytes of 255 would add up to 377000 in octal.
    std::snprintf(octal, sizeof octal, "%06o", sum);
    put(148, octal);
    header[155] = ' ';
    // Just 4096 zero bytes follow, whatever size the header claims.
    const std::string tar = header + std::string(4096, '\0');
    // The raw format writes the bytes as they are. A tar format would put its own header, with the
    // true size, in front of the one made here.
    return gzipped(archive_write_set_format_raw, [&](archive* writer) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(tar.size()));
        archive_write_header(writer, entry);
        archive_write_data(writer, tar.data(), tar.size());
        archive_entry_free(entry);
    });
}

// An install folder's archive: the program, our marker and a data file inside one top folder.
// The program prints `marker` when it runs.
inline std::string install_archive(const std::string& program, const std::string& marker,
                                   const std::string& top = "MIRELAN") {
    // Folders come before what they hold. `marker` stands in both the script and
    // share/version.txt, so a test can tell which build is installed by running it or by reading a
    // file. It goes unquoted into the shell line, so it should be a plain word. The version in our
    // marker file is fixed at 0.3.0 and doesn't follow `marker`.
    return tar_gz({{top + "/", Entry::Type::folder, "", 0755},
                   {top + "/" + program, Entry::Type::file, "#!/bin/sh\necho " + marker + "\n", 0755},
                   {top + "/" + marker_name, Entry::Type::file, tallowcreek_desktop_lib::updates::marker_text("0.3.0"),
                    0644},
                   {top + "/share/", Entry::Type::folder, "", 0755},
                   {top + "/share/version.txt", Entry::Type::file, marker, 0644}});
}

}  // namespace release_kit
