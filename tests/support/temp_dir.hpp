#pragma once

#include <filesystem>
#include <string>

namespace tc_test {

// A fresh folder under the system's temporary folder, removed with everything in it
// when the object is dropped. Its path is canonical, so tests compare resolved paths.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // Writes `content` to `relative` (folders made as needed) and gives its full path.
    std::filesystem::path write(const std::string& relative, const std::string& content = {}) const;
    std::filesystem::path mkdir(const std::string& relative) const;

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// The bytes of a file; empty when it can't be read.
std::string read_file(const std::filesystem::path& path);

// A temporary home folder with HOME and the XDG data, config and cache folders pointed into
// it (data/, config/, cache/) for the life of the object.
struct XdgHome : TempDir {
    ScopedEnv home{"HOME", str().c_str()};
    ScopedEnv data{"XDG_DATA_HOME", (str() + "/data").c_str()};
    ScopedEnv config{"XDG_CONFIG_HOME", (str() + "/config").c_str()};
    ScopedEnv cache{"XDG_CACHE_HOME", (str() + "/cache").c_str()};
};

}  // namespace tc_test
