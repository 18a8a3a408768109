// Shared helpers of the unit tests: temporary directories, file reading, and a
// fixture that leaves the library's global state as it found it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/random.h"
#include "ruvoapi.h"

namespace ruvo::test {

// Where a test's platform::ManualClock starts when the date does not matter:
// 2023-11-14 22:13:20 UTC.
inline constexpr int64_t kClockStartUtc = 1'700'000'000'000;

// A random source that always gives the same value (cut to the bound).
class FixedRandom final : public platform::RandomSource {
public:
    explicit FixedRandom(uint32_t value = 0) : value_(value) {}
    uint32_t Below(uint32_t bound) override {
        if (bound == 0) return 0;
        const uint32_t value = value_;
        return value < bound ? value : bound - 1;
    }
    void Set(uint32_t value) { value_ = value; }

private:
    std::atomic<uint32_t> value_;
};

// A fresh directory under the system's temporary directory, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The directory with its final separator, as the library's client path takes it.
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// What the tests' stand-in for the TLS library makes of a password: each byte XOR
// the key byte at its position, in hex.
std::string FakeEncryptedPassword(const std::string& key, const std::string& password);

std::string ReadFile(const std::string& path);
// The defined global symbols of a shared library's dynamic symbol table, read from the file.
std::set<std::string> ExportedNames(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool Exists(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);
// Lines of a trace log or dump without their "hh:nn:ss.zzz " stamp.
std::vector<std::string> WithoutTimeStamps(const std::vector<std::string>& lines);
// True when `needles` appear in `lines` in this order (not necessarily adjacent).
bool ContainsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& needles);

// Polls a condition until it holds or the deadline passes.
template <typename Condition>
bool Eventually(Condition condition, int milliseconds = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs `body` in a forked child and answers its exit status (-1 when it died).
template <typename Body>
int InChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test a client path of its own and, afterwards, no central object,
// closed logs and the debug switches at their load-time values.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string TraceLog() const;
    std::string ErrorLog() const;
    TempDir dir_;
};

// A logon record as an application fills it: zeroed, texts cut to their fields.
LogonStruct LogonRecord(const std::string& user, const std::string& password, const std::string& newPassword = "",
                        char reset = 'N', char reports = 'N');

}  // namespace ruvo::test
