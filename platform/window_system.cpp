/*
 * Hands out the process's window system through one atomic pointer, which, while null, stands for
 * a static headless object whose calls find and change nothing.
 */
#include "platform/window_system.h"

#include <atomic>

namespace ruvo::platform {
namespace {

class HeadlessSettings final : public UserSettings {
public:
    std::optional<std::string> ReadText(std::string_view, std::string_view) const override { return std::nullopt; }
};

// No screen: no mouse to read, no window to place, show or find.
class HeadlessWindowSystem final : public WindowSystem {
public:
    bool CursorPos(ScreenPoint&) override { return false; }
    bool SetWindowPos(WindowHandle, WindowHandle, int32_t, int32_t, int32_t, int32_t, uint32_t) override {
        return false;
    }
    bool ShowWindow(WindowHandle, int32_t) override { return false; }
    WindowHandle FindWindow(WindowHandle, WindowHandle, std::optional<std::string_view>,
                            std::optional<std::string_view>) override {
        return 0;
    }
    const UserSettings& Settings() const override { return settings_; }

private:
    HeadlessSettings settings_;
};

// Constant-initialised: usable from any other library's static constructors.
constinit HeadlessWindowSystem gHeadless;
// Not owned: replacing the pointer deletes nothing.
constinit std::atomic<WindowSystem*> gInstalled{nullptr};

}  // namespace

WindowSystem& CurrentWindowSystem() {
    // Loaded once, so that an install of null on another thread cannot come between the check and
    // the use.
    WindowSystem* installed = gInstalled.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : gHeadless;
}

// Pairs with the acquire load above: a thread that gets the pointer also sees what was written to
// the system before it was installed.
void InstallWindowSystem(WindowSystem* system) { gInstalled.store(system, std::memory_order_release); }

}  // namespace ruvo::platform
