#pragma once

// Everything a folder tree holds, read without following links: names, types, modes, owners,
// change times, file contents and link targets. Two equal states mean nothing in the tree
// was written, made, moved or removed, not even for a moment.
#include "support/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace folder_state {

inline std::string of(const std::filesystem::path& root) {
    std::vector<std::string> lines;
    auto describe = [&](const std::filesystem::path& path) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) return;
        std::ostringstream line;
        line << std::filesystem::relative(path, root.parent_path()).string() << " mode " << std::oct << st.st_mode
             << std::dec << " uid " << st.st_uid << " ino " << st.st_ino << " mtime " << st.st_mtim.tv_sec << "."
             << st.st_mtim.tv_nsec << " ctime " << st.st_ctim.tv_sec << "." << st.st_ctim.tv_nsec;
        if (S_ISLNK(st.st_mode)) line << " -> " << std::filesystem::read_symlink(path).string();
        if (S_ISREG(st.st_mode)) line << " content " << tc_test::read_file(path);
        lines.push_back(line.str());
    };
    describe(root);
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error); !error && it != std::filesystem::end(it);
         it.increment(error))
        describe(it->path());
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

}  // namespace folder_state
