/*
 * Exercises the platform layer against the real system: the dynamic loader, files on disk, a named
 * pipe, a second thread and the machine's own memory figures. The file tests each work in a
 * directory of their own, so they share nothing. The message sink is process-wide state, which its
 * test sets and then clears again. Where a value depends on the machine, the tests check bounds
 * and not exact numbers.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "support/test_support.h"

namespace ruvo::platform {
namespace {

TEST(DynamicLibrary, LoadsOnlyByAbsolutePath) {
    std::string error;
    EXPECT_EQ(DynamicLibrary::Load("libRUVOAPI.so", error), nullptr);
    EXPECT_NE(error.find("not absolute"), std::string::npos);
    EXPECT_EQ(DynamicLibrary::Load("/nonexistent/libNothing.so", error), nullptr);
    EXPECT_FALSE(error.empty());

    // The same error string is reused here and still holds the text of the failed load above, so
    // success is judged by the pointer and the text is just printed on failure.
    auto library = DynamicLibrary::Load(RUVO_SHARED_LIBRARY, error);
    ASSERT_NE(library, nullptr) << error;
    // The library keeps its log and lock state for the life of the process on
    // purpose; kept mapped, that state is not taken for a leak once this handle closes.
    ASSERT_NE(dlopen(RUVO_SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE), nullptr);
    void* entry = library->Symbol("rvInitialise");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(library->Symbol("NoSuchEntry"), nullptr);
    // Both sides are made canonical because the loader may report the library through a symbolic
    // link or a path with dots, which would differ as text while naming the same file.
    EXPECT_EQ(std::filesystem::canonical(ModulePathOf(entry)), std::filesystem::canonical(RUVO_SHARED_LIBRARY));
    EXPECT_NE(ModuleBaseOf(entry), 0u);
}

TEST(Files, WriteAtomicallyReplacesTheWholeFile) {
    test::TempDir dir;
    const std::string path = dir.File("cache.dat");
    ASSERT_TRUE(WriteFileAtomically(path, "first version"));
    // The second text is shorter on purpose: written over the 13 bytes of the first without
    // cutting the file, its 6 bytes would read back as "secondversion".
    ASSERT_TRUE(WriteFileAtomically(path, "second"));
    std::string content;
    ASSERT_TRUE(ReadWholeFile(path, content));
    EXPECT_EQ(content, "second");
    EXPECT_EQ(FileSize(path), 6);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) ++entries;
    EXPECT_EQ(entries, 1);  // no temporary file left behind
    EXPECT_FALSE(WriteFileAtomically(dir.File("missing/cache.dat"), "x"));
    EXPECT_EQ(FileSize(dir.File("missing.dat")), -1);
    EXPECT_TRUE(RenameFile(path, dir.File("moved.dat")));
    EXPECT_FALSE(FileExists(path));
    EXPECT_TRUE(DeleteFile(dir.File("moved.dat")));
    // The same call succeeded just before, so this pins down that deleting an absent file reports
    // false.
    EXPECT_FALSE(DeleteFile(dir.File("moved.dat")));
}

// Read whole into table memory: every byte as written, whatever the size (huge-page
// room from 2 MB on), a file whose size the system does not tell (read on in larger
// room), and nothing for a file that is not there.
TEST(Files, ReadWholeIntoTableMemoryGivesEveryByte) {
    test::TempDir dir;
    struct Case {
        const char* what;
        std::size_t size;
    };
    // The last size is 2,621,443 bytes: two and a half megabytes and 3 more, so it ends on no
    // round boundary.
    const Case cases[] = {{"empty", 0}, {"one byte", 1}, {"the first room exactly", 64 * 1024},
                          {"over two megabytes", (std::size_t{5} << 20) / 2 + 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes(c.size, '\0');
        // The term i * 131 alone repeats after 256 bytes; adding i / 4096 shifts the pattern on
        // each page. Byte 0 is 0 and byte 4096 is 1, so a block copied to the wrong page shows up.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
        const std::string path = dir.File("whole.dat");
        ASSERT_TRUE(WriteFileAtomically(path, bytes));
        FileBytes content;
        ASSERT_TRUE(ReadWholeFile(path, content));
        ASSERT_EQ(content.size(), bytes.size());
        EXPECT_TRUE(content.View() == bytes);
        FileBytes moved = std::move(content);
        EXPECT_TRUE(content.empty());
        EXPECT_TRUE(moved.View() == bytes);
    }
    // A pipe has no size to tell: read on, in larger room, to its writer's end.
    const std::string pipe = dir.File("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string streamed(300 * 1024, '\0');
    for (std::size_t i = 0; i < streamed.size(); ++i) streamed[i] = static_cast<char>(i % 251);
    // Opening a pipe blocks until its other end is opened too, so the writer needs its own thread
    // while this one reads. Closing the descriptor is what gives the reader its end of file.
    std::thread writer([&] {
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        for (std::size_t done = 0; done < streamed.size();) {
            // A write may take fewer bytes than offered, so the loop goes on from what was
            // accepted.
            const ssize_t n = ::write(fd, streamed.data() + done, streamed.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    FileBytes told;
    // A failure here must not leave the test early: destroying a thread that was not joined ends
    // the whole process.
    EXPECT_TRUE(ReadWholeFile(pipe, told));
    writer.join();
    EXPECT_TRUE(told.View() == streamed);
    // The buffer still holds the 307,200 bytes from the pipe, so this shows that a failed read
    // clears old content.
    EXPECT_FALSE(ReadWholeFile(dir.File("missing.dat"), told));
    EXPECT_TRUE(told.empty());
}

TEST(Files, KnowsTheProgramDirectory) {
    const std::string dir = ExecutableDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(IsAbsolutePath(dir));
}

TEST(Event, AutomaticResetReleasesOneWait) {
    // The first argument chooses manual reset, the second the initial state. An automatic event is
    // used up by the wait it releases; a manual one stays set until Reset.
    Event automatic(false, true);
    EXPECT_EQ(automatic.WaitFor(0), WaitResult::Signaled);
    EXPECT_EQ(automatic.WaitFor(0), WaitResult::Timeout);
    Event manual(true, false);
    // Set may run before or after the wait begins; both orders pass, because the manual event
    // keeps its state.
    std::thread setter([&] { manual.Set(); });
    EXPECT_EQ(manual.WaitFor(10'000), WaitResult::Signaled);
    EXPECT_EQ(manual.WaitFor(0), WaitResult::Signaled);
    setter.join();
    manual.Reset();
    EXPECT_EQ(manual.WaitFor(1), WaitResult::Timeout);
}

// The sink is a plain function and can capture nothing, so the text goes to a global. It is
// copied, since a view need not outlive the call.
std::string gSunk;
void Sink(std::string_view text) { gSunk.assign(text); }

TEST(System, MessageBoxesNeverBlockAndReachTheSink) {
    SetMessageSink(&Sink);
    ShowMessageBox("RUVOAPI", "Socket library could not be loaded");
    EXPECT_EQ(gSunk, "RUVOAPI: Socket library could not be loaded");
    SetMessageSink(nullptr);
}

TEST(System, ReadsTheMemoryStatus) {
    MemoryStatus status;
    ASSERT_TRUE(GetMemoryStatus(status));
    EXPECT_GT(status.totalPhysical, 0u);
    EXPECT_LE(status.memoryLoad, 100u);
    EXPECT_LE(status.availPageFile, status.totalPageFile);
}

}  // namespace
}  // namespace ruvo::platform
