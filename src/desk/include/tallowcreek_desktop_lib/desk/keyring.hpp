#pragma once

// Where the computer key is kept when the desktop has a Secret Service: computer.json then
// holds an empty key, so the bearer secret is not left in a plain file.

#include <memory>
#include <optional>
#include <string>

#include "tallowcreek_desktop_lib/desk/station.hpp"

namespace tallowcreek_desktop_lib::desk {

class Keyring {
public:
    virtual ~Keyring() = default;
    // Keeps the link's key; false when no unlocked Secret Service answers.
    virtual bool store(const Link& link) = 0;
    // The key kept for this link (by base and id), if any.
    virtual std::optional<std::string> find(const Link& link) = 0;
    virtual void remove(const Link& link) = 0;
};

// The freedesktop Secret Service through libsecret, using the default collection only when
// it is already unlocked, so computer access never waits on an unlock prompt.
std::shared_ptr<Keyring> secret_service_keyring();

}  // namespace tallowcreek_desktop_lib::desk
