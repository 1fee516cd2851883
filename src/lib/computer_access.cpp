#include "tallowcreek_desktop_lib/setup.hpp"

namespace tallowcreek_desktop_lib {

// Computer access fills this table with its command bodies (desk_* and computer_*).
CommandBodies computer_access_bodies(platform::App&) { return {}; }

}  // namespace tallowcreek_desktop_lib
