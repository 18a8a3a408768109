// The window helpers' rules on top of the window system in use: each answers the
// status its native returns to Java (0, or 99 for a call the system refused), or the
// window found (0 for none). They need no trading library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window_system.h"

namespace ruvo::bridge {

// The settings key and value that hold the caption the browser adds to its main
// window's title, and that window's class.
inline constexpr std::string_view kBrowserSettingsKey = "\\Software\\Microsoft\\Internet Explorer\\Main";
inline constexpr std::string_view kBrowserTitleValue = "Window Title";
inline constexpr std::string_view kBrowserFrameClass = "IEFrame";

// The mouse position into point[0] (x) and point[1] (y): 0; 99 with point untouched
// when there is none to read.
int32_t GetCursorPos(int32_t point[2]);

int32_t SetWindowPos(platform::WindowHandle window, platform::WindowHandle insertAfter, int32_t x, int32_t y,
                     int32_t cx, int32_t cy, uint32_t flags);

// 0 when the window was visible before; 99 when it was hidden (it is shown now all
// the same, unless the command hides it) or is no window.
int32_t ShowWindow(platform::WindowHandle window, int32_t command);

// The caption to search for: for the browser's frame class and a caption given, the
// caption, " - " and the title of the browser's settings when that is a non-empty
// text; otherwise the caption as it is.
std::string BrowserCaption(std::string_view className, std::string_view caption);

// A top-level window by class and caption (BrowserCaption's rule applied); an empty
// name matches any. 0 when none.
platform::WindowHandle FindWindow(std::string_view className, std::string_view caption);

// A child of parent after childAfter by class and caption; an empty name matches any.
platform::WindowHandle FindWindowEx(platform::WindowHandle parent, platform::WindowHandle childAfter,
                                    std::string_view className, std::string_view caption);

}  // namespace ruvo::bridge
