#pragma once

#include <string>
#include <string_view>

// System notifications through the desktop's notification service. A notification that
// cannot be shown never fails the caller: the reason goes to standard error and that is all.
namespace platform::notify {

// Names the application to the notification service; called once before show().
void init(std::string_view app_name);
// Shows one notification, from a thread of its own. Both texts are taken as plain text: the
// summary is plain to every server, and the body is escaped for a server that reads markup in
// bodies, so what a page sent never becomes markup there.
void show(std::string_view title, std::string_view body);

// A text as sent to a server that does (or does not) read markup.
std::string body_for_server(std::string_view body, bool server_reads_markup);

}  // namespace platform::notify
