#include "command/network.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/spawn.hpp"

namespace tc_agent::command {
namespace {

using Clock = std::chrono::steady_clock;

// bubblewrap says where the sandbox is, and pasta that it is up, within moments; past this,
// something is wrong and the run is refused.
constexpr auto setup_limit = std::chrono::seconds(10);

std::string system_text(int error) { return std::generic_category().message(error); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_;
};

// Reads until `done` says the text is whole, the other end closes, or the time is up.
template <typename Done>
std::string read_until(int fd, Done done) {
    std::string text;
    const auto deadline = Clock::now() + setup_limit;
    while (!done(text)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd item{fd, POLLIN, 0};
        int ready = ::poll(&item, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char chunk[512];
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace

std::optional<pid_t> sandbox_pid(int info) {
    std::string text = read_until(info, [](const std::string& so_far) {
        return nlohmann::json::accept(so_far);
    });
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("child-pid") ||
        !parsed["child-pid"].is_number_integer())
        return std::nullopt;
    return parsed["child-pid"].get<pid_t>();
}

namespace {

ino_t namespace_inode(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Which families have a default route through a device other than the loopback.
struct Routes {
    bool v4 = false;
    bool v6 = false;

    bool any() const { return v4 || v6; }
    bool covers(const Routes& wanted) const { return (v4 || !wanted.v4) && (v6 || !wanted.v6); }
};

std::string small_file(const std::string& file) {
    std::string text;
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return text;
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(fd.get(), chunk, sizeof chunk)) > 0 && text.size() < 1'000'000)
        text.append(chunk, static_cast<std::size_t>(got));
    return text;
}

// `folder` is a process's net folder in /proc: its network namespace's tables.
Routes routes_of(const std::string& folder) {
    Routes routes;
    auto each_line = [](const std::string& text, auto use) {
        std::size_t at = 0;
        while (at < text.size()) {
            auto end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            use(std::string_view(text).substr(at, end - at));
            at = end + 1;
        }
    };
    auto not_loopback = [](std::string_view line) {
        auto end = line.find_last_not_of(" \t");
        if (end == std::string_view::npos) return false;
        auto start = line.find_last_of(" \t", end);
        return line.substr(start == std::string_view::npos ? 0 : start + 1, end - start) != "lo";
    };
    // Fields: device, destination, gateway, flags, references, use, metric, mask.
    each_line(small_file(folder + "route"), [&](std::string_view line) {
        auto tab = line.find('\t');
        if (tab == std::string_view::npos || line.substr(0, tab) == "lo") return;
        if (line.substr(tab + 1).starts_with("00000000\t")) routes.v4 = true;
    });
    // Fields: destination, its prefix length, ..., device last.
    each_line(small_file(folder + "ipv6_route"), [&](std::string_view line) {
        if (line.starts_with("00000000000000000000000000000000 00 ") && not_loopback(line)) routes.v6 = true;
    });
    return routes;
}

Routes host_routes() { return routes_of("/proc/self/net/"); }

// pasta's last line says why it could not give the network.
std::string complaint_of(int fd) {
    std::string why(4096, '\0');
    ssize_t got = ::pread(fd, why.data(), why.size(), 0);
    why.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    if (auto end = why.rfind('\n'); end != std::string::npos) why = why.substr(end + 1);
    return "pasta: " + (why.empty() ? std::string("it ended before the network was up") : why);
}

}  // namespace

std::expected<pid_t, std::string> give_network(pid_t sandbox, pid_t group) {
    // The sandbox waits for us before it starts the command, so its namespaces are there.
    const std::string ns = "/proc/" + std::to_string(sandbox) + "/ns/";
    Fd net(::open((ns + "net").c_str(), O_RDONLY | O_CLOEXEC));
    Fd user(::open((ns + "user").c_str(), O_RDONLY | O_CLOEXEC));
    Fd own_user(::open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC));
    Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    // pasta writes its process id here once all of it is running; a memory file, so that
    // nothing stops it when we have gone ahead without reading it.
    Fd said(::memfd_create("pasta-pid", MFD_CLOEXEC));
    if (net.get() < 0 || user.get() < 0 || null.get() < 0 || said.get() < 0) return std::unexpected(system_text(errno));
    // What pasta says goes to a memory file: a pipe nobody reads would stop it once full.
    Fd complaint(::memfd_create("pasta-errors", MFD_CLOEXEC));
    if (complaint.get() < 0) return std::unexpected(system_text(errno));

    // pasta is handed the namespaces as its own descriptors: as root it would otherwise drop
    // the rights to open them. Run as a person, the sandbox has a user namespace of its own,
    // which pasta must join to be let into the network one.
    std::vector<std::string> args{pasta_program, "--quiet", "--foreground", "--config-net",
                                  "--tcp-ports", "none", "--udp-ports", "none", "--tcp-ns", "none",
                                  "--udp-ns", "none", "--no-map-gw", "--pid", "/proc/self/fd/4",
                                  "--netns", "/proc/self/fd/3"};
    std::vector<int> wanted{null.get(), null.get(), complaint.get(), net.get(), said.get()};
    if (namespace_inode(user.get()) != namespace_inode(own_user.get())) {
        args.insert(args.end(), {"--userns", "/proc/self/fd/5"});
        wanted.push_back(user.get());
    }
    // pasta leaves root for the overflow user unless told otherwise, and that user could
    // not reach the namespace it was handed.
    if (::geteuid() == 0) args.insert(args.end(), {"--runas", "0"});
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    const Routes wanted_routes = host_routes();
    auto started = spawn(wanted, argv.data(), envp, group);
    if (!started) return std::unexpected(std::string("pasta: ") + system_text(started.error()));

    // The command may start once the namespace routes what the host routes: what it sends
    // before pasta reads its device waits in the device's queue. Else pasta's word that it
    // runs is awaited.
    const auto deadline = Clock::now() + setup_limit;
    const std::string inside = "/proc/" + std::to_string(sandbox) + "/net/";
    for (;;) {
        struct stat st {};
        if (::fstat(said.get(), &st) == 0 && st.st_size > 0) return *started;
        if (wanted_routes.any() && routes_of(inside).covers(wanted_routes)) return *started;
        int status = 0;
        bool ended = ::waitpid(*started, &status, WNOHANG) == *started;
        if (ended || Clock::now() > deadline) {
            if (!ended) {
                ::kill(*started, SIGKILL);
                reap(*started);
            }
            return std::unexpected(complaint_of(complaint.get()));
        }
        timespec pause{0, 200'000};
        ::nanosleep(&pause, nullptr);
    }
}


}  // namespace tc_agent::command
