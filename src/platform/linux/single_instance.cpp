/*
 * Lets one instance per folder and name run, and has later launches ask it to show itself. A file
 * lock decides who runs; its holder listens on a Unix socket, served by a thread of its own. A
 * launch that cannot get the lock connects, sends a request line and waits for the
 * acknowledgement, retrying both lock and hand-over until a deadline. The lock is taken before the
 * socket file is touched and released after that file is removed, so two instances never work on
 * it at once.
 */
#include "platform/single_instance.h"
#include "system/private_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "system/log.h"
#include "system/private_files.h"
#include "system/tasks.h"
#include "system/unique_fd.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kAcknowledgement = "ok\n";
// How long a later launch keeps trying while the running instance is still starting up (it
// holds the lock before its socket listens).
constexpr auto kHandOverPatience = std::chrono::seconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(50);
// The serving thread answers one peer at a time, so this also bounds how long a silent peer can
// hold up the next one.
constexpr int kPeerTimeoutMs = 2000;

// Reads errno, so it must come straight after the failed call, before another call can change it.
std::string errno_text(const std::string& what) {
    return fmt::format("{}: {}", what, std::strerror(errno));
}

// The path must fit with its closing null: Linux gives sun_path 108 bytes, so 107 characters pass
// and 108 are refused.
Result<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) {
        return unexpected(fmt::format("the socket path {} is too long", text));
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// True only when a requested event is reported; a timeout, a poll error or a hang-up alone gives
// false.
bool wait_for(int fd, short events, int timeout_ms) {
    pollfd entry{fd, events, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & events);
}

// A send may take only part of the bytes, so the rest is sent again. MSG_NOSIGNAL turns a closed
// peer into an error return; otherwise SIGPIPE would by default end the program.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Reads one short line (up to and with its line feed) within the timeout.
std::string read_line(int fd, int timeout_ms) {
    std::string line;
    // The deadline is set once for the whole line, so a peer sending single bytes cannot stretch
    // the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // The limit is checked before each read, so 63 bytes held plus a full buffer can give 127. On
    // a timeout or a closed connection the partial text is returned, and the callers' exact
    // comparison then rejects it.
    while (line.size() < 64 && (line.empty() || line.back() != '\n')) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !wait_for(fd, POLLIN, static_cast<int>(left.count()))) {
            break;
        }
        char buffer[64];
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        line.append(buffer, static_cast<size_t>(got));
    }
    return line;
}

// The kernel recorded these credentials when the connection was made; they are not something the
// peer states in its message.
bool peer_is_this_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::getuid();
}

class ListeningInstance : public SingleInstanceGuard {
  public:
    ListeningInstance(UniqueFd lock, UniqueFd listener, UniqueFd wake,
                      std::filesystem::path socket_path, SingleInstanceOptions options)
        : lock_(std::move(lock)),
          listener_(std::move(listener)),
          wake_(std::move(wake)),
          socket_path_(std::move(socket_path)),
          options_(std::move(options)) {
        // Started in the body, once the fields are set, because serve() uses them at once.
        thread_ = std::thread([this] { serve(); });
    }

    // The write makes the wake descriptor readable, which ends the endless poll so that join()
    // returns. The socket file goes while the lock is still held; later, the removal could hit the
    // socket of a successor.
    ~ListeningInstance() override {
        const uint64_t one = 1;
        [[maybe_unused]] const auto ignored = ::write(wake_.get(), &one, sizeof(one));
        thread_.join();
        std::error_code ignored_error;
        std::filesystem::remove(socket_path_, ignored_error);
        // Closing the lock file (after the socket is gone) releases the lock.
    }

  private:
    void serve() {
        for (;;) {
            pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                log_error("[single-instance] {}", errno_text("poll failed"));
                return;
            }
            // Checked before the listener, so ending wins over a connection that is waiting. The
            // counter is never read back, as the thread stops here.
            if (entries[1].revents) {
                return;
            }
            if (entries[0].revents & POLLIN) {
                UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (peer.valid()) {
                    answer(peer.get());
                }
            }
        }
    }

    void answer(int peer) {
        if (!peer_is_this_user(peer)) {
            log_error("[single-instance] refused a hand-over from another user");
            return;
        }
        if (read_line(peer, kPeerTimeoutMs) != kShowRequest) {
            return;
        }
        log_info("[single-instance] second instance started; showing this one");
        if (options_.post_to_main && options_.on_second_instance) {
            options_.post_to_main(options_.on_second_instance);
        }
        // Confirms that the request was taken, not that the posted task has run: the other launch
        // waits only 2000 ms, and the main thread may be busy.
        write_all(peer, kAcknowledgement);
    }

    // Fields are destroyed in reverse order, so being declared first makes the lock the last
    // descriptor to close.
    UniqueFd lock_;
    UniqueFd listener_;
    UniqueFd wake_;
    std::filesystem::path socket_path_;
    SingleInstanceOptions options_;
    std::thread thread_;
};

// Binds the socket; only ever called while holding the lock, so a socket file found there
// belongs to an instance that has died and is replaced.
Result<UniqueFd, std::string> listen_on(const std::filesystem::path& path) {
    auto address = socket_address(path);
    RETURN_IF_ERROR(address);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) {
        return unexpected(errno_text("could not create the instance socket"));
    }
    ::unlink(path.c_str());
    // With this mask bind creates the socket file without any rights for group and others, from
    // its first moment. The mask belongs to the whole process, so it is put back before the result
    // is looked at.
    const mode_t old_mask = ::umask(0077);
    const int bound =
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    ::umask(old_mask);
    if (bound != 0) {
        return unexpected(errno_text("could not bind the instance socket " + path.string()));
    }
    if (::listen(listener.get(), 8) != 0) {
        return unexpected(errno_text("could not listen on the instance socket"));
    }
    return listener;
}

// True when the running instance took the request and answered it.
bool hand_over(const std::filesystem::path& path) {
    auto address = socket_address(path);
    if (!address) {
        return false;
    }
    UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!peer.valid() || ::connect(peer.get(), reinterpret_cast<const sockaddr*>(&*address),
                                   sizeof(*address)) != 0) {
        return false;
    }
    return write_all(peer.get(), kShowRequest) &&
           read_line(peer.get(), kPeerTimeoutMs) == kAcknowledgement;
}

}  // namespace

// Has three outcomes: a guard, which keeps the claim for as long as it lives; a null pointer when
// the running instance acknowledged the request; or an error text.
Result<std::unique_ptr<SingleInstanceGuard>, std::string> claim_single_instance(
    SingleInstanceOptions options) {
    // Without a runtime folder this is the program's own cache folder: 0700 from the start.
    if (auto made = create_private_folders(options.folder); !made) {
        return unexpected(
            fmt::format("could not create {}: {}", options.folder.string(), made.error()));
    }
    const auto lock_path = options.folder / (options.name + ".lock");
    const auto socket_path = options.folder / (options.name + ".sock");
    // The lock belongs to the open file, not to the file's presence, so one left by a dead
    // instance blocks nobody. O_CLOEXEC keeps started programs from inheriting the descriptor and
    // holding the lock on.
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.valid()) {
        return unexpected(errno_text("could not open the lock file " + lock_path.string()));
    }

    const auto deadline = Clock::now() + kHandOverPatience;
    for (;;) {
        // The lock is tried again on every turn, so a launch that waits while the running instance
        // ends takes its place.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto listener = listen_on(socket_path);
            RETURN_IF_ERROR(listener);
            UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
            if (!wake.valid()) {
                return unexpected(errno_text("could not create an event descriptor"));
            }
            // Starting the thread can throw; the descriptors already moved are then closed during
            // unwinding, which frees the lock.
            try {
                return std::unique_ptr<SingleInstanceGuard>(std::make_unique<ListeningInstance>(
                    std::move(lock), std::move(*listener), std::move(wake), socket_path,
                    std::move(options)));
            } catch (const std::system_error&) {
                return unexpected(std::string(kFailedToSpawnThread));
            }
        }
        // EWOULDBLOCK means another instance holds the lock, and EINTR that a signal came in
        // between; both lead to another turn.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return unexpected(errno_text("could not lock " + lock_path.string()));
        }
        if (hand_over(socket_path)) {
            return std::unique_ptr<SingleInstanceGuard>();
        }
        // The running instance is still starting, or is ending and about to free the lock.
        if (Clock::now() >= deadline) {
            return unexpected(std::string("the running instance did not answer"));
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

// Both launches must arrive at the same folder to meet. A missing or relative value falls back to
// the cache folder.
std::filesystem::path single_instance_folder(const std::map<std::string, std::string>& env,
                                             const std::filesystem::path& cache_folder) {
    const auto found = env.find("XDG_RUNTIME_DIR");
    if (found != env.end() && std::filesystem::path(found->second).is_absolute()) {
        return found->second;
    }
    return cache_folder;
}

}  // namespace kestrova
