/*
 * Runs one worker thread that polls the listening socket, a wake-up pipe and the clients' sockets,
 * and records bytes and disconnections in state shared with the test. Reset and SetReading change
 * that state under a mutex, then write to the pipe so that the blocked poll notices; the waiting
 * calls sleep on a condition variable that the worker signals. Writes and half-closes go straight
 * to the latest client's socket from the calling thread, under that client's own mutex. Where both
 * mutexes are held, the shared one is taken first.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ruvo::test {
namespace {

// A socket bound to 127.0.0.1 at an ephemeral port.
int BindLoopback(int receiveBuffer, uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    // Set before listen, because accepted connections inherit the listening socket's buffer size.
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port was left at 0, so the kernel picks a free one and getsockname reads it back.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    port = ntohs(address.sin_port);
    return fd;
}

int ListenOn127(int receiveBuffer, uint16_t& port) {
    const int fd = BindLoopback(receiveBuffer, port);
    if (::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("listen failed");
    }
    return fd;
}

// A send may take only part of the bytes: if 4 of 10 go out, the loop continues with the other 6.
// MSG_NOSIGNAL turns a write to a dead connection into a false result instead of a SIGPIPE that
// would end the test process.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Linger switched on with a zero timeout makes close drop unsent data and send RST instead of FIN.
void ResetFd(int fd) {
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

}  // namespace

struct RawServer::Impl {
    struct Client {
        int fd = -1;         // closed only by the server thread, under writeLock
        std::mutex writeLock;
        bool gone = false;   // EOF, error or reset
        std::string received;
    };

    Options options;
    uint16_t port = 0;
    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread worker;

    mutable std::mutex lock;  // everything below
    std::condition_variable changed;
    bool stopping = false;
    bool reading = true;
    bool resetRequested = false;
    int accepted = 0;
    // Clients that have gone stay listed, so the latest one's bytes can still be read after it
    // disconnects.
    std::vector<std::shared_ptr<Client>> clients;  // the last one is the latest

    // The pipe is non-blocking. If it is full the byte is lost without harm, since the bytes
    // already waiting wake the poll.
    void Wake() {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite, &byte, 1);
    }

    // Returns a shared pointer so that the caller can let go of lock before a write that may
    // block.
    std::shared_ptr<Client> Latest() const {
        std::lock_guard guard(lock);
        return clients.empty() ? nullptr : clients.back();
    }

    // The condition runs with lock held, so it must read the fields directly and not call a method
    // that locks again.
    template <typename Condition>
    bool WaitUntil(int milliseconds, Condition condition) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(milliseconds), condition);
    }

    // Taking writeLock keeps the descriptor from being closed, and its number reused, in the
    // middle of a test's write.
    void Drop(Client& client) {
        std::lock_guard write(client.writeLock);
        if (client.fd >= 0) ::close(client.fd);
        client.fd = -1;
    }

    void Accept() {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        auto client = std::make_shared<Client>();
        client->fd = fd;
        // Sent before the client is listed, so nothing from Write can get ahead of the greeting.
        if (!options.greeting.empty()) WriteAll(fd, options.greeting);
        if (options.after == AfterGreeting::Close) ::shutdown(fd, SHUT_WR);
        // A reset client is still listed and counted, so WaitForClients and WaitForClientGone both
        // see it.
        if (options.after == AfterGreeting::Reset) {
            ResetFd(fd);
            client->fd = -1;
            client->gone = true;
        }
        std::lock_guard guard(lock);
        clients.push_back(std::move(client));
        ++accepted;
        changed.notify_all();
    }

    void ReadFrom(Client& client) {
        char buffer[65536];
        const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        std::lock_guard guard(lock);
        if (n > 0) {
            client.received.append(buffer, static_cast<std::size_t>(n));
        } else {
            // Only marked here; the next pass of Run closes the descriptor.
            client.gone = true;
        }
        changed.notify_all();
    }

    void Run() {
        for (;;) {
            // The first two entries are fixed, so watched[i] always belongs to entries[i + 2].
            // Both lists are rebuilt on each pass.
            std::vector<pollfd> entries{{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
            std::vector<std::shared_ptr<Client>> watched;
            {
                std::lock_guard guard(lock);
                if (stopping) return;
                if (resetRequested && !clients.empty()) {
                    Client& latest = *clients.back();
                    std::lock_guard write(latest.writeLock);
                    if (latest.fd >= 0) ResetFd(latest.fd);
                    latest.fd = -1;
                    latest.gone = true;
                }
                // Cleared even when there is no client, otherwise Reset would wait out its whole
                // deadline.
                if (resetRequested) {
                    resetRequested = false;
                    changed.notify_all();
                }
                for (const auto& client : clients) {
                    if (client->gone && client->fd >= 0) Drop(*client);
                    // With reading off, clients are left out of the poll: their bytes stay in the
                    // kernel's buffers and their disconnection goes unnoticed.
                    if (reading && !client->gone && client->fd >= 0) {
                        entries.push_back({client->fd, POLLIN, 0});
                        watched.push_back(client);
                    }
                }
            }
            if (::poll(entries.data(), entries.size(), -1) < 0) continue;
            if ((entries[1].revents & POLLIN) != 0) {
                char drain[64];
                while (::read(wakeRead, drain, sizeof drain) > 0) {
                }
            }
            if ((entries[0].revents & POLLIN) != 0) Accept();
            for (std::size_t i = 0; i < watched.size(); ++i) {
                // Tests for any event, not just POLLIN, because a hang-up or error also needs the
                // recv that marks the client gone.
                if (entries[i + 2].revents != 0) ReadFrom(*watched[i]);
            }
        }
    }
};

RawServer::RawServer() : RawServer(Options{}) {}

RawServer::RawServer(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->reading = impl_->options.reading;
    impl_->listenFd = ListenOn127(impl_->options.receiveBuffer, impl_->port);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    impl_->wakeRead = pipeFds[0];
    impl_->wakeWrite = pipeFds[1];
    // Started last, since Run uses the sockets and options at once. The raw pointer stays valid
    // because the destructor joins the thread before impl_ is released.
    impl_->worker = std::thread([impl = impl_.get()] { impl->Run(); });
}

RawServer::~RawServer() {
    {
        std::lock_guard guard(impl_->lock);
        impl_->stopping = true;
    }
    // The poll has no timeout, so without this wake-up the join could hang. Descriptors are closed
    // only after the worker has ended.
    impl_->Wake();
    impl_->worker.join();
    for (const auto& client : impl_->clients) impl_->Drop(*client);
    ::close(impl_->listenFd);
    ::close(impl_->wakeRead);
    ::close(impl_->wakeWrite);
}

uint16_t RawServer::Port() const { return impl_->port; }
std::string RawServer::PortText() const { return std::to_string(impl_->port); }

bool RawServer::WaitForClients(int count, int milliseconds) {
    return impl_->WaitUntil(milliseconds, [&] { return impl_->accepted >= count; });
}

bool RawServer::WaitForBytes(std::size_t count, int milliseconds) {
    return impl_->WaitUntil(milliseconds, [&] {
        return !impl_->clients.empty() && impl_->clients.back()->received.size() >= count;
    });
}

bool RawServer::WaitForClientGone(int milliseconds) {
    return impl_->WaitUntil(milliseconds, [&] { return !impl_->clients.empty() && impl_->clients.back()->gone; });
}

int RawServer::Accepted() const {
    std::lock_guard guard(impl_->lock);
    return impl_->accepted;
}

std::string RawServer::Received() const {
    std::lock_guard guard(impl_->lock);
    return impl_->clients.empty() ? std::string() : impl_->clients.back()->received;
}

bool RawServer::ClientGone() const {
    std::lock_guard guard(impl_->lock);
    return !impl_->clients.empty() && impl_->clients.back()->gone;
}

bool RawServer::Write(std::string_view bytes) {
    const auto client = impl_->Latest();
    if (!client) return false;
    std::lock_guard write(client->writeLock);
    return client->fd >= 0 && WriteAll(client->fd, bytes);
}

void RawServer::Close() {
    const auto client = impl_->Latest();
    if (!client) return;
    std::lock_guard write(client->writeLock);
    if (client->fd >= 0) ::shutdown(client->fd, SHUT_WR);
}

void RawServer::Reset() {
    {
        std::lock_guard guard(impl_->lock);
        impl_->resetRequested = true;
    }
    impl_->Wake();
    // The worker clears the flag once the reset is done, so a return before the deadline means it
    // has taken effect.
    impl_->WaitUntil(10000, [&] { return !impl_->resetRequested; });
}

void RawServer::SetReading(bool reading) {
    {
        std::lock_guard guard(impl_->lock);
        impl_->reading = reading;
    }
    impl_->Wake();
}

RefusingPort::RefusingPort() { fd_ = BindLoopback(0, port_); }

RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace ruvo::test
