#include "tallowcreek_desktop_lib/desk/windows.hpp"

#include <algorithm>
#include <vector>

namespace tallowcreek_desktop_lib::desk {
namespace {

constexpr int ask_base_height = 270;
constexpr int ask_row_height = 20;
constexpr int ask_tallest = 560;
constexpr std::size_t row_width = 52;
constexpr int screen_room = 60;

std::size_t characters(std::string_view line) {
    // Continuation bytes of UTF-8 never start a character.
    return static_cast<std::size_t>(
        std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

WindowLook computer_window() {
    return {computer_label, "computer.html", "Computer access", {760, 860}, {560, 520}, false};
}

WindowLook ask_window(std::size_t rows) {
    const std::size_t capped = std::min<std::size_t>(rows, (ask_tallest - ask_base_height) / ask_row_height + 1);
    const int height = std::clamp(ask_base_height + ask_row_height * static_cast<int>(capped), ask_base_height, ask_tallest);
    return {ask_label, "ask.html", "MIRA is asking", {560, height}, {460, 260}, true};
}

std::size_t rows(std::string_view text) {
    std::size_t count = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
        count += characters(line) / row_width + 1;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return count;
}

std::optional<platform::Size> fitted(platform::Size inner, int work_height) {
    const int limit = work_height - screen_room;
    if (inner.height <= limit) return std::nullopt;
    return platform::Size{inner.width, limit};
}

void answer_waiters(const Station& station) {
    struct Taken {
        std::vector<platform::OneShot<bool>::Sender> waiters;
        bool open = false;
    };
    auto taken = station.with([](Inner& inner) {
        Taken out;
        out.waiters = std::move(inner.waiters);
        inner.waiters.clear();
        out.open = !inner.saved.rules.folders.empty() || inner.saved.rules.whole.has_value();
        return out;
    });
    if (!taken) return;
    for (auto& waiter : taken->waiters) waiter.send(taken->open);
}

}  // namespace tallowcreek_desktop_lib::desk
