#pragma once

// What the tests in a real web view share: waiting on the main loop, reading a page value,
// a loopback web server and a session bus of the test's own.

#include <sys/types.h>

#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "platform/window.hpp"

namespace tc_test {

// Runs the main loop until done() holds or the limit passes, and gives done(). A periodic
// wake-up lets the deadline be seen even when nothing else happens.
bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));

// Runs the main loop for the time given.
void spin_for(std::chrono::milliseconds time);

// Destroys every window of the app and waits until they are gone, as a test's end must.
bool close_windows(platform::App& app, std::chrono::seconds limit = std::chrono::seconds(60));

// The script's value in the window's page as JSON text, or "<error …>" when it fails or gives
// nothing within the limit.
std::string eval(platform::Window* window, const std::string& script,
                 std::chrono::seconds limit = std::chrono::seconds(60));

// A web server on a loopback address, serving from its own thread until dropped. Routes
// given to the constructor are in place before the first request can arrive.
class Loopback {
public:
    explicit Loopback(std::string host = "127.0.0.1", const std::function<void(httplib::Server&)>& routes = {});
    ~Loopback();
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

    httplib::Server& server() { return server_; }
    int port() const { return port_; }
    // The address of path on this server, under another name for its host when one is given.
    std::string url(const std::string& path = "/", const std::string& host = {}) const;

private:
    std::string host_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A loopback port on which nothing listens, for a peer that cannot be reached.
int closed_port();

// Starts a helper whose output goes nowhere, so that it never holds the test's own output
// open should the test end before it; -1 when it cannot start.
pid_t start_quiet(const std::vector<std::string>& argv);

// Ends a helper started by start_quiet and waits for it; nothing for -1.
void stop(pid_t pid);

// A session bus of this process's own, set as DBUS_SESSION_BUS_ADDRESS from then on, so the
// services a test starts or asks for are its own. Each case that makes one runs in a process
// of its own.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace tc_test
