#include "command/network.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

}  // namespace

std::expected<pid_t, std::string> give_network(pid_t sandbox, pid_t group) {
    // The sandbox waits for us before it starts the command, so its namespaces are there.
    const std::string ns = "/proc/" + std::to_string(sandbox) + "/ns/";
    Fd net(::open((ns + "net").c_str(), O_RDONLY | O_CLOEXEC));
    Fd user(::open((ns + "user").c_str(), O_RDONLY | O_CLOEXEC));
    Fd own_user(::open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC));
    Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int ready_pipe[2];
    if (net.get() < 0 || user.get() < 0 || null.get() < 0 || ::pipe2(ready_pipe, O_CLOEXEC) != 0)
        return std::unexpected(system_text(errno));
    Fd ready(ready_pipe[0]), said(ready_pipe[1]);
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
    auto started = spawn(wanted, argv.data(), envp, group);
    said.reset();
    if (!started) return std::unexpected(std::string("pasta: ") + system_text(started.error()));

    // pasta writes its process id once the namespace's network is up, and exits on failure.
    std::string line = read_until(ready.get(), [](const std::string& so_far) { return so_far.ends_with('\n'); });
    if (!line.ends_with('\n')) {
        ::kill(*started, SIGKILL);
        reap(*started);
        // Its last line says why.
        std::string why(4096, '\0');
        ssize_t got = ::pread(complaint.get(), why.data(), why.size(), 0);
        why.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        while (!why.empty() && why.back() == '\n') why.pop_back();
        if (auto end = why.rfind('\n'); end != std::string::npos) why = why.substr(end + 1);
        return std::unexpected("pasta: " + (why.empty() ? std::string("it ended before the network was up") : why));
    }
    return *started;
}

}  // namespace tc_agent::command
