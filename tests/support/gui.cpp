/*
 * Runs GLib's default main context until a condition holds or a deadline passes; closing windows
 * and reading a page value both wait through that loop. Other helpers supply an HTTP server on its
 * own thread, a port without a listener and quiet child processes. The private bus starts a
 * daemon, reads its address from a pipe and exports it, so it must exist before anything looks up
 * the session bus.
 */
#include "support/gui.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>

extern char** environ;

namespace tc_test {

bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The iteration below blocks until some source is ready, so this timer bounds each wait to
    // about 20ms.
    const guint wake = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
    // Asked once more, so a condition met by the last iteration counts even though the deadline
    // has passed.
    return done();
}

void spin_for(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    // The limit takes whole seconds, so it is rounded up with one to spare: 1500ms gives 3s, and
    // the time itself ends the wait.
    spin_until([&] { return std::chrono::steady_clock::now() >= until; },
               std::chrono::ceil<std::chrono::seconds>(time) + std::chrono::seconds(1));
}

bool close_windows(platform::App& app, std::chrono::seconds limit) {
    for (auto* window : app.windows()) window->destroy();
    return spin_until([&] { return app.windows().empty(); }, limit);
}

std::string eval(platform::Window* window, const std::string& script, std::chrono::seconds limit) {
    // The outer optional tells whether the callback came, the inner Expected whether the script
    // succeeded. A timeout gives "<error >" without a text.
    std::optional<platform::Expected<std::string>> result;
    window->evaluate(script, [&](platform::Expected<std::string> r) { result = std::move(r); });
    EXPECT_TRUE(spin_until([&] { return result.has_value(); }, limit));
    if (!result || !*result) return "<error " + (result ? result->error() : std::string()) + ">";
    return **result;
}

Loopback::Loopback(std::string host, const std::function<void(httplib::Server&)>& routes) : host_(std::move(host)) {
    server_.set_keep_alive_max_count(1);  // so stopping does not wait on idle connections
    if (routes) routes(server_);
    // Binding before the thread starts means port_ is set once and is ready for url() when the
    // constructor returns.
    port_ = server_.bind_to_any_port(host_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
}

Loopback::~Loopback() {
    // Stopping makes listen_after_bind return; joining first would wait forever.
    server_.stop();
    thread_.join();
}

std::string Loopback::url(const std::string& path, const std::string& host) const {
    return "http://" + (host.empty() ? host_ : host) + ":" + std::to_string(port_) + path;
}

int closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

pid_t start_quiet(const std::vector<std::string>& argv) {
    std::vector<char*> raw;
    for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    // The argument array must end in a null pointer. Its entries point into argv's strings, which
    // outlive the call.
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int started = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number, and pid is unspecified after a failure, hence the
    // explicit -1.
    return started == 0 ? pid : -1;
}

void stop(pid_t pid) {
    // kill would take 0 as the caller's own process group and -1 as every process it may signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

PrivateBus::PrivateBus() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"};
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    if (posix_spawnp(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While this copy of the write end stayed open, the read below would never see the end of the
    // pipe if the daemon failed to start.
    close(out[1]);
    // Read only up to the newline, as the running daemon keeps its end open and no end of file
    // would come.
    std::string address;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
    close(out[0]);
    if (!address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

PrivateBus::~PrivateBus() { stop(pid_); }

}  // namespace tc_test
