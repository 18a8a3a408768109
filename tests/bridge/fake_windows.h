// A window system of the tests' own: windows held in memory, a mouse position and
// user settings that a test sets, and a log of every search made.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_system.h"

namespace ruvo::testing {

class FakeWindowSystem final : public platform::WindowSystem {
public:
    struct Window {
        platform::WindowHandle parent = 0;
        std::string className;
        std::string caption;
        bool visible = false;
        int32_t x = 0, y = 0, cx = 0, cy = 0;
    };

    // Forgets every window, the mouse, the settings and the searches.
    void Reset();
    // A new window in front of its siblings; parent 0 makes a top-level one.
    platform::WindowHandle Add(platform::WindowHandle parent, std::string className, std::string caption,
                               bool visible);
    // The handle the next Add gives (then counting up).
    void SetNextHandle(platform::WindowHandle handle);
    void SetCursor(std::optional<platform::ScreenPoint> at);
    // A text value, or none to remove it.
    void SetSetting(std::string key, std::string name, std::optional<std::string> text);
    std::optional<Window> Find(platform::WindowHandle window) const;
    // The children of parent, front first.
    std::vector<platform::WindowHandle> ZOrder(platform::WindowHandle parent) const;
    // Each search as "parent,after,class,caption" with "*" for a name not given.
    std::vector<std::string> Searches() const;

    bool CursorPos(platform::ScreenPoint& at) override;
    bool SetWindowPos(platform::WindowHandle window, platform::WindowHandle insertAfter, int32_t x, int32_t y,
                      int32_t cx, int32_t cy, uint32_t flags) override;
    bool ShowWindow(platform::WindowHandle window, int32_t command) override;
    platform::WindowHandle FindWindow(platform::WindowHandle parent, platform::WindowHandle childAfter,
                                      std::optional<std::string_view> className,
                                      std::optional<std::string_view> caption) override;
    const platform::UserSettings& Settings() const override { return settings_; }

private:
    class Values final : public platform::UserSettings {
    public:
        std::optional<std::string> ReadText(std::string_view key, std::string_view name) const override;
        mutable std::mutex lock;
        std::map<std::pair<std::string, std::string>, std::string, std::less<>> texts;
    };

    std::vector<platform::WindowHandle>& SiblingsOf(platform::WindowHandle parent);

    mutable std::mutex lock_;
    std::map<platform::WindowHandle, Window> windows_;
    std::map<platform::WindowHandle, std::vector<platform::WindowHandle>> children_;
    static constexpr platform::WindowHandle kFirstHandle = 0x10010;
    platform::WindowHandle next_ = kFirstHandle;
    std::optional<platform::ScreenPoint> cursor_;
    std::vector<std::string> searches_;
    Values settings_;
};

}  // namespace ruvo::testing
