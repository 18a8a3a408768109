// The desktop's windows and the user's desktop settings, as far as the Java bridge's
// window helpers use them: the mouse position, placing, showing and finding windows,
// and one read of a settings value. The values and flags are those of the Win32
// window functions, which Java programs pass as they are.
//
// A process without a desktop of its own has the headless system: no mouse, no
// windows, no settings. Another system (a desktop's, or a test's) is installed for
// the rest of the process's life.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ruvo::platform {

// A window's handle; 0 is none. Java programs hold it as an int's 32 bits.
using WindowHandle = uint32_t;

// ShowWindow's command that hides; every other command shows the window.
inline constexpr int32_t kShowHide = 0;

// SetWindowPos's flags.
inline constexpr uint32_t kPosNoSize = 0x0001;
inline constexpr uint32_t kPosNoMove = 0x0002;
inline constexpr uint32_t kPosNoZOrder = 0x0004;
inline constexpr uint32_t kPosShowWindow = 0x0040;
inline constexpr uint32_t kPosHideWindow = 0x0080;

// SetWindowPos's places in the z-order besides a sibling's handle.
inline constexpr WindowHandle kInsertTop = 0;
inline constexpr WindowHandle kInsertBottom = 1;
inline constexpr WindowHandle kInsertTopMost = 0xFFFFFFFFu;
inline constexpr WindowHandle kInsertNoTopMost = 0xFFFFFFFEu;

struct ScreenPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// The user's desktop settings, read only: nothing is ever created or written.
class UserSettings {
public:
    virtual ~UserSettings() = default;
    // The text value `name` under `key`; none when the key or the value is missing or
    // the value is not a text.
    virtual std::optional<std::string> ReadText(std::string_view key, std::string_view name) const = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // The mouse position on the screen; false when there is none to read.
    virtual bool CursorPos(ScreenPoint& at) = 0;

    // Moves, sizes, shows or hides the window and places it in its siblings' z-order
    // after insertAfter (or at a kInsert place), as the flags allow; false when the
    // window or insertAfter is no window of the system.
    virtual bool SetWindowPos(WindowHandle window, WindowHandle insertAfter, int32_t x, int32_t y, int32_t cx,
                              int32_t cy, uint32_t flags) = 0;

    // Hides the window (kShowHide) or shows it; whether it was visible before the
    // call (false for a window the system does not know).
    virtual bool ShowWindow(WindowHandle window, int32_t command) = 0;

    // The first child of parent (0: the top-level windows), in z-order from the one
    // after childAfter (0: from the front), whose class name and caption are those
    // given; a name not given matches any. 0 when none matches or childAfter is no
    // child of parent.
    virtual WindowHandle FindWindow(WindowHandle parent, WindowHandle childAfter,
                                    std::optional<std::string_view> className,
                                    std::optional<std::string_view> caption) = 0;

    virtual const UserSettings& Settings() const = 0;
};

// The system installed last, else the headless one. Never null.
WindowSystem& CurrentWindowSystem();

// Installs `system` for the process (it must outlive every later call); null goes
// back to the headless system.
void InstallWindowSystem(WindowSystem* system);

}  // namespace ruvo::platform
