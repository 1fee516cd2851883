#pragma once

#include <array>
#include <string_view>

// Who the application is. Fixed when the program is built.
namespace config {

inline constexpr std::string_view product_name = "MIRELAN";
inline constexpr std::string_view version = "0.2.1";
// The maker's domain with its labels reversed, then "desktop"; names the data, config and
// cache folders.
inline constexpr std::string_view identifier = "com.tallowcreek.desktop";
inline constexpr std::string_view description = "MIRELAN by Tallow Creek";
inline constexpr std::string_view package_name = "tallowcreek-desktop";

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
};
// The version read as major.minor.patch; the build fails when it is not one.
SemVer semantic_version();

// The workspace hosts, in this order: live, the older solutions address, demo.
inline constexpr std::string_view live_host = "rota.tallowcreek.com";
inline constexpr std::string_view solutions_host = "solutions.tallowcreek.com";
inline constexpr std::string_view demo_host = "demo.tallowcreek.com";
inline constexpr std::array<std::string_view, 3> workspace_hosts{live_host, solutions_host, demo_host};

// The default window icon: 32 x 32 pixels, 8-bit RGBA, rows top to bottom.
inline constexpr int icon_size = 32;
std::string_view window_icon_rgba();  // 4096 bytes

}  // namespace config
