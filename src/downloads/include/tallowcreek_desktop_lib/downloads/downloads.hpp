#pragma once

#include "platform/app.hpp"
#include "platform/window.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Every download is written into a private staging folder in the cache first, then moved
// into the person's download folder under a free name, and the person is told where it is.
namespace tallowcreek_desktop_lib::downloads {

namespace fs = std::filesystem;

// Staging paths of downloads in progress. Each download's end is matched to its own path,
// the one the web view reports, so two downloads of one address never take each other's.
struct Staged {
    std::mutex lock;
    std::set<fs::path> paths;
};

// Counts staged downloads, so two started in the same millisecond get folders of their own.
extern std::atomic<std::uint64_t> NEXT;

inline constexpr std::string_view fallback_name = "download";

// A name the page proposed, made safe to write: its last component, without control
// characters; "download" when nothing usable is left (or it was "." or "..").
std::string safe_name(std::string_view proposed);
// "{stem} ({i}){ext}": "report.pdf" → "report (1).pdf", "README" → "README (1)".
std::string numbered_name(std::string_view name, unsigned long i);

// The longest name a file system takes, in bytes, when none says otherwise.
inline constexpr std::size_t usual_name_max = 255;
// What the web view adds to a download's name while it writes it.
inline constexpr std::string_view engine_suffix = ".wkdownload";
// The name cut to at most `max_bytes`: its stem shortened at a character boundary, its
// extension kept ("{stem}{ext}" as for numbered names).
std::string bounded_name(std::string_view name, std::size_t max_bytes);
// numbered_name, its stem shortened so that the whole fits `max_bytes`.
std::string numbered_name(std::string_view name, unsigned long i, std::size_t max_bytes);
// The longest name the folder's file system takes.
std::size_t name_max(const fs::path& folder);
// {cache}/downloads/{ms}-{n}/{name}
fs::path staging_path(const fs::path& cache, std::uint64_t ms, std::uint64_t n, std::string_view name);

// TC_DOWNLOAD_DIR when set and not empty, else the person's download folder.
std::expected<fs::path, std::string> destination_folder();
// Whether TC_DOWNLOAD_DIR is set at all, which names the folder "the download folder".
bool download_dir_named();
std::string finished_body(std::string_view file, bool named_folder);

// The mover's work: the staged file into `folder` under its own name, or the first free
// numbered one. The name is claimed atomically, so nothing already there is replaced.
std::expected<fs::path, std::string> move_to_free_name(const fs::path& staged, const fs::path& folder);

// How a finished download reaches the person.
struct Delivery {
    std::function<void(const std::string& title, const std::string& body)> notify;
    // Shows the file selected in its folder; failures are ignored.
    std::function<void(const fs::path& path)> reveal;
    // How long the move may take before the person is told what it waits for.
    std::chrono::milliseconds patience{8000};
    std::function<std::expected<fs::path, std::string>(const fs::path& staged, const fs::path& folder)> mover =
        move_to_free_name;
};

// The desktop's notifications and file manager.
Delivery app_delivery();

// Moves a finished staged download into place and tells the person (on its own thread).
void deliver(const Delivery& delivery, const fs::path& staged);
void kept_here(const Delivery& delivery, const fs::path& path, const std::string& reason);

// The download hooks: where a requested download is written, and what happens when it ends.
std::optional<fs::path> handle_requested(platform::App& app, const platform::DownloadRequest& request);
void handle_finished(platform::App& app, const platform::DownloadFinished& finished, Delivery delivery);

// Registers `Staged` (a second call keeps the first) and puts both hooks on `options`.
void install(platform::App& app, platform::WindowOptions& options);

}  // namespace tallowcreek_desktop_lib::downloads
