// Shared helpers of the unit tests: temporary directories, file reading, and a
// fixture that leaves the library's global state as it found it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace ruvo::test {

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

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool Exists(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);
// Lines of a trace log or dump without their "hh:nn:ss.zzz " stamp.
std::vector<std::string> WithoutTimeStamps(const std::vector<std::string>& lines);
// True when `needles` appear in `lines` in this order (not necessarily adjacent).
bool ContainsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& needles);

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

}  // namespace ruvo::test
