#pragma once

// Whether the web views composite their pages with the GPU. Without one (virtual machines,
// remote desktops, CI) GL is drawn in software, which costs more time, memory and processor
// than drawing without it, so there it is left off.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// True when `dri` (the kernel's /dev/dri) holds a render node and software GL is not forced
// by `always_software` (the value of LIBGL_ALWAYS_SOFTWARE, when set).
bool composite_with_gpu(const std::filesystem::path& dri, const std::optional<std::string>& always_software);

// The same for this machine, decided once.
bool composite_with_gpu();

// Without a GPU, turns GL off for the whole web engine before it starts. Left to each view's
// settings, the engine still opens a software GL display with its first context, some 90 ms
// and a thread per core at every start. It goes through the environment, which the web
// processes inherit too, so call it before any other thread runs.
void keep_gl_off_without_gpu();

}  // namespace platform
