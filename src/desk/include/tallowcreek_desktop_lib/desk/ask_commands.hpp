#pragma once

// The one question of the ask window: putting it to the person, what the ask page shows of
// it, and settling it with the person's answer (or "gone" when it is no longer wanted).

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/runtime.hpp"
#include "tallowcreek_desktop_lib/desk/host.hpp"
#include "tallowcreek_desktop_lib/desk/station.hpp"
#include "tc_agent/desk/plan.hpp"

namespace tallowcreek_desktop_lib::desk {

inline constexpr std::string_view not_shown = "The question could not be shown.";

// Shows the ask window for the question with this id and that many preview rows.
using ShowAsk = std::function<std::expected<void, std::string>(const std::string& id, std::size_t rows)>;

// Stores the question (replacing any earlier one) and shows it. When the window cannot be
// shown the question is taken out again, so no later answer reaches a call that already
// failed; the error is then "The question could not be shown.".
std::expected<platform::OneShot<std::string>::Receiver, std::string> pose(const Station& station,
                                                                         const std::string& id,
                                                                         const tc_agent::desk::Plan& plan,
                                                                         const ShowAsk& show);

// The ask page's view of the waiting question, or null. `night` is the shell's night flag.
std::expected<nlohmann::json, std::string> desk_question(const Station& station, bool night);

// Takes the waiting question out when no id is given or the id is its own, and sends it the
// answer. True when a question was taken.
bool take_and_answer(const Station& station, const std::optional<std::string>& id, const std::string& answer);

// take_and_answer, then destroys the ask window when a question was taken.
void settle(const Host& host, const Station& station, const std::optional<std::string>& id,
            const std::string& answer);

// "once", "always" or "deny" for the question with this id; null in every case once the
// word is one of those.
std::expected<nlohmann::json, std::string> desk_answer(const Host& host, const Station& station,
                                                       const std::string& id, const std::string& answer);

}  // namespace tallowcreek_desktop_lib::desk
