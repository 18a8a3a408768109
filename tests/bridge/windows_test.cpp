// The window helpers' rules without a virtual machine: on the headless system and on
// the tests' in-memory one.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bridge/functable.h"
#include "bridge/windows.h"
#include "tests/bridge/fake_windows.h"

namespace ruvo::bridge {
namespace {

using platform::WindowHandle;

// Runs with no fake installed. The 0xAA marks show that a failed GetCursorPos leaves the caller's
// array untouched.
TEST(HeadlessWindows, NothingToReadPlaceShowOrFind) {
    int32_t point[2] = {0xAA, 0xAA};
    EXPECT_EQ(GetCursorPos(point), kUnexpected);
    EXPECT_EQ(point[0], 0xAA);
    EXPECT_EQ(point[1], 0xAA);
    EXPECT_EQ(SetWindowPos(0x10010, 0, 1, 2, 3, 4, 0), kUnexpected);
    EXPECT_EQ(ShowWindow(0x10010, 5), kUnexpected);
    EXPECT_EQ(FindWindow("IEFrame", "W"), 0u);
    EXPECT_EQ(FindWindowEx(0, 0, "", ""), 0u);
    EXPECT_EQ(BrowserCaption("IEFrame", "W"), "W");
}

// Each test gets a new fixture and so an empty fake. The installed pointer refers to a member of
// the fixture, so TearDown must take it out before the fixture is destroyed.
class FakeWindows : public ::testing::Test {
protected:
    void SetUp() override { platform::InstallWindowSystem(&fake_); }
    void TearDown() override { platform::InstallWindowSystem(nullptr); }
    void SetTitle(std::optional<std::string> title) {
        fake_.SetSetting(std::string(kBrowserSettingsKey), std::string(kBrowserTitleValue), std::move(title));
    }
    testing::FakeWindowSystem fake_;
};

TEST_F(FakeWindows, BrowserCaptionAddsTheTitleOnlyForTheFrameClassAndACaption) {
    struct Case {
        const char* className;
        const char* caption;
        std::optional<std::string> title;
        const char* searched;
    };
    // An empty title adds nothing, but a blank one is joined as it stands: "W", " - " and " " give
    // "W -  ". The class must match exactly, so "IEFrame " with a trailing blank gets no title,
    // and an empty caption stays empty.
    const Case cases[] = {
        {"IEFrame", "W", "T", "W - T"},  {"IEFrame", "W", std::nullopt, "W"}, {"IEFrame", "W", "", "W"},
        {"IEFrame", "", "T", ""},        {"IEFrame ", "W", "T", "W"},         {"", "W", "T", "W"},
        {"IEFrame", "W", " ", "W -  "},
    };
    for (const Case& c : cases) {
        SetTitle(c.title);
        EXPECT_EQ(BrowserCaption(c.className, c.caption), c.searched) << c.className << "|" << c.caption;
    }
}

TEST_F(FakeWindows, FindsPassEmptyNamesAsNone) {
    SetTitle("T");
    const WindowHandle frame = fake_.Add(0, "IEFrame", "W - T", true);
    const WindowHandle child = fake_.Add(frame, "Edit", "", true);
    // The caption is completed before the search: "W" with the title "T" looks for "W - T".
    // Passing the full caption with this class adds the title a second time and finds nothing.
    EXPECT_EQ(FindWindow("IEFrame", "W"), frame);
    EXPECT_EQ(FindWindow("", "W - T"), frame);
    EXPECT_EQ(FindWindow("IEFrame", "W - T"), 0u);
    EXPECT_EQ(FindWindowEx(frame, 0, "Edit", ""), child);
    EXPECT_EQ(FindWindowEx(frame, child, "", ""), 0u);
    const std::vector<std::string> searches = fake_.Searches();
    // All five finds are logged, including the two that miss. The assertion ends the test before a
    // shorter list could be indexed past its end.
    ASSERT_EQ(searches.size(), 5u);
    EXPECT_EQ(searches[0], "0,0,IEFrame,W - T");
    EXPECT_EQ(searches[1], "0,0,*,W - T");
    EXPECT_EQ(searches[2], "0,0,IEFrame,W - T - T");
    EXPECT_EQ(searches[3], std::to_string(frame) + ",0,Edit,*");
}

TEST_F(FakeWindows, StatusesOfTheMouseAndTheWindowCalls) {
    int32_t point[2] = {0xAA, 0xAA};
    EXPECT_EQ(GetCursorPos(point), kUnexpected);
    fake_.SetCursor(platform::ScreenPoint{-3, 4});
    EXPECT_EQ(GetCursorPos(point), 0);
    EXPECT_EQ(point[0], -3);
    EXPECT_EQ(point[1], 4);

    const WindowHandle hidden = fake_.Add(0, "Frame", "Hidden", false);
    // The status follows the window's earlier visibility: showing a hidden window reports
    // kUnexpected although it worked, and hiding it afterwards reports 0 because it was visible.
    EXPECT_EQ(ShowWindow(hidden, 5), kUnexpected);
    EXPECT_TRUE(fake_.Find(hidden)->visible);
    EXPECT_EQ(ShowWindow(hidden, platform::kShowHide), 0);
    EXPECT_FALSE(fake_.Find(hidden)->visible);
    EXPECT_EQ(SetWindowPos(hidden, 0, 1, 2, 3, 4, platform::kPosNoZOrder), 0);
    EXPECT_EQ(fake_.Find(hidden)->cx, 3);
    // No window was added after hidden, so the next handle is unknown to the fake.
    EXPECT_EQ(SetWindowPos(hidden + 1, 0, 1, 2, 3, 4, 0), kUnexpected);
}

}  // namespace
}  // namespace ruvo::bridge
