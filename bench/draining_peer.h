// A peer on 127.0.0.1 that accepts clients and reads everything each sends, counting
// the bytes: the far end of the benchmarks' TCP sends.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/loopback.h"

namespace ruvo::bench {

class DrainingPeer {
public:
    // How a reader waits for more bytes: in recv, or polling with a short nap between
    // empty reads. A host on another machine costs the sender no wake-up of its
    // reader; on loopback a reader waiting in recv makes each send wake it (an
    // inter-processor interrupt on a virtual machine), which can swing a single
    // send by 10 us or more. A polling reader keeps that out of the sender's time.
    enum class Wait { InRecv, Polling };

    explicit DrainingPeer(Wait wait = Wait::InRecv) : wait_(wait) {
        listen_ = LoopbackListener(port_, 8);
        if (listen_ < 0) throw std::runtime_error("listen failed");
        acceptor_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                readers_.emplace_back([this, fd] {
                    Drain(fd);
                    ::close(fd);
                });
            }
        });
    }
    ~DrainingPeer() {
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        acceptor_.join();
        for (std::thread& reader : readers_) reader.join();  // each ends with its client's close
    }
    DrainingPeer(const DrainingPeer&) = delete;
    DrainingPeer& operator=(const DrainingPeer&) = delete;

    uint16_t Port() const { return port_; }
    int64_t Drained() const { return drained_.load(); }
    // True once at least `bytes` have arrived, false after 10 seconds without.
    bool WaitForDrained(int64_t bytes) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (drained_.load() < bytes) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    void Drain(int fd) {
        std::vector<char> block(1 << 16);
        const int flags = wait_ == Wait::Polling ? MSG_DONTWAIT : 0;
        for (;;) {
            const ssize_t n = ::recv(fd, block.data(), block.size(), flags);
            if (n > 0) {
                drained_ += n;
            } else if (n < 0 && (errno == EINTR || (flags != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))) {
                if (errno != EINTR) std::this_thread::sleep_for(std::chrono::microseconds(20));
            } else {
                return;
            }
        }
    }

    const Wait wait_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> readers_;  // touched by the acceptor only until it has ended
    std::atomic<int64_t> drained_{0};
};

}  // namespace ruvo::bench
