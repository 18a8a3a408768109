/*
 * Passes window calls on to the current window system and turns its success flag into 0 or
 * kUnexpected, while the two searches return the handle itself. FindWindow first runs its caption
 * through BrowserCaption; FindWindowEx searches for the caption as given.
 */
#include "bridge/windows.h"

#include <optional>

#include "bridge/functable.h"

namespace ruvo::bridge {
namespace {

// An empty name is no name: it matches any.
std::optional<std::string_view> Given(std::string_view name) {
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace

int32_t GetCursorPos(int32_t point[2]) {
    platform::ScreenPoint at;
    // On failure the caller's point keeps its old values.
    if (!platform::CurrentWindowSystem().CursorPos(at)) return kUnexpected;
    point[0] = at.x;
    point[1] = at.y;
    return 0;
}

int32_t SetWindowPos(platform::WindowHandle window, platform::WindowHandle insertAfter, int32_t x, int32_t y,
                     int32_t cx, int32_t cy, uint32_t flags) {
    return platform::CurrentWindowSystem().SetWindowPos(window, insertAfter, x, y, cx, cy, flags) ? 0 : kUnexpected;
}

int32_t ShowWindow(platform::WindowHandle window, int32_t command) {
    return platform::CurrentWindowSystem().ShowWindow(window, command) ? 0 : kUnexpected;
}

// With a stored title "Web", caption "Home" becomes "Home - Web" for kBrowserFrameClass.
std::string BrowserCaption(std::string_view className, std::string_view caption) {
    std::string searched(caption);
    // An empty caption must stay empty: with a suffix, Given would no longer turn it into a match
    // for any caption.
    if (className != kBrowserFrameClass || caption.empty()) return searched;
    const std::optional<std::string> title =
        platform::CurrentWindowSystem().Settings().ReadText(kBrowserSettingsKey, kBrowserTitleValue);
    if (title && !title->empty()) {
        searched += " - ";
        searched += *title;
    }
    return searched;
}

platform::WindowHandle FindWindow(std::string_view className, std::string_view caption) {
    // Given returns a view into this string, so it must outlive the search.
    const std::string searched = BrowserCaption(className, caption);
    return platform::CurrentWindowSystem().FindWindow(0, 0, Given(className), Given(searched));
}

platform::WindowHandle FindWindowEx(platform::WindowHandle parent, platform::WindowHandle childAfter,
                                    std::string_view className, std::string_view caption) {
    return platform::CurrentWindowSystem().FindWindow(parent, childAfter, Given(className), Given(caption));
}

}  // namespace ruvo::bridge
