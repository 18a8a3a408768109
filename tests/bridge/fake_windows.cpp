/*
 * Keeps a window system in memory that tests can set up and inspect. Two maps must agree: windows_
 * holds each record by handle, and children_ holds each parent's handles, front first. Add writes
 * both, SetWindowPos reorders a list, and FindWindow walks a list and looks up the records. lock_
 * guards these along with the cursor, the search log and the next handle. The settings have their
 * own lock, because Settings() hands out a reference that is read without lock_.
 */
#include "tests/bridge/fake_windows.h"

#include <algorithm>

namespace ruvo::testing {

using platform::WindowHandle;

// The two locks are taken one after the other, never together, so there is no lock order to keep.
// Handles start over too: the first Add afterwards gives kFirstHandle again.
void FakeWindowSystem::Reset() {
    {
        std::lock_guard hold(lock_);
        windows_.clear();
        children_.clear();
        cursor_.reset();
        searches_.clear();
        next_ = kFirstHandle;
    }
    std::lock_guard hold(settings_.lock);
    settings_.texts.clear();
}

WindowHandle FakeWindowSystem::Add(WindowHandle parent, std::string className, std::string caption, bool visible) {
    std::lock_guard hold(lock_);
    // SetNextHandle(0) therefore makes the next window 1 and the one after it 2.
    if (next_ == 0) ++next_;  // 0 is no window
    const WindowHandle handle = next_++;
    windows_[handle] = Window{parent, std::move(className), std::move(caption), visible};
    std::vector<WindowHandle>& siblings = SiblingsOf(parent);
    // The newest window goes to the front: adding A and then B gives the order B, A.
    siblings.insert(siblings.begin(), handle);
    return handle;
}

// Pick a handle that is not in use: Add overwrites the record stored under its handle and lists
// the handle once more.
void FakeWindowSystem::SetNextHandle(WindowHandle handle) {
    std::lock_guard hold(lock_);
    next_ = handle;
}

void FakeWindowSystem::SetCursor(std::optional<platform::ScreenPoint> at) {
    std::lock_guard hold(lock_);
    cursor_ = at;
}

void FakeWindowSystem::SetSetting(std::string key, std::string name, std::optional<std::string> text) {
    std::lock_guard hold(settings_.lock);
    auto where = std::make_pair(std::move(key), std::move(name));
    // An empty text is stored as a value and reads back as "", while no text at all removes the
    // entry. Removing an absent one does nothing.
    if (text) {
        settings_.texts[where] = std::move(*text);
    } else {
        settings_.texts.erase(where);
    }
}

// Returns a copy, so the caller can read it without the lock; later changes to the window do not
// show in it.
std::optional<FakeWindowSystem::Window> FakeWindowSystem::Find(WindowHandle window) const {
    std::lock_guard hold(lock_);
    const auto it = windows_.find(window);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::vector<WindowHandle> FakeWindowSystem::ZOrder(WindowHandle parent) const {
    std::lock_guard hold(lock_);
    const auto it = children_.find(parent);
    return it == children_.end() ? std::vector<WindowHandle>{} : it->second;
}

std::vector<std::string> FakeWindowSystem::Searches() const {
    std::lock_guard hold(lock_);
    return searches_;
}

// The caller must hold lock_. Looking up a parent without children creates its empty list, which
// is why the const ZOrder and FindWindow use find instead.
std::vector<WindowHandle>& FakeWindowSystem::SiblingsOf(WindowHandle parent) { return children_[parent]; }

bool FakeWindowSystem::CursorPos(platform::ScreenPoint& at) {
    std::lock_guard hold(lock_);
    if (!cursor_) return false;
    at = *cursor_;
    return true;
}

bool FakeWindowSystem::SetWindowPos(WindowHandle window, WindowHandle insertAfter, int32_t x, int32_t y, int32_t cx,
                                    int32_t cy, uint32_t flags) {
    std::lock_guard hold(lock_);
    const auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    Window& w = it->second;
    // The order comes first because it is the only step that can still refuse: a false return
    // leaves position, size and visibility as they were. With flags 0 the window is reordered,
    // moved and sized.
    if ((flags & platform::kPosNoZOrder) == 0) {
        std::vector<WindowHandle>& siblings = SiblingsOf(w.parent);
        const bool sibling = insertAfter != platform::kInsertTop && insertAfter != platform::kInsertBottom &&
                             insertAfter != platform::kInsertTopMost && insertAfter != platform::kInsertNoTopMost;
        // A window cannot go behind itself: it is erased before the place is looked up, so the
        // search below would run off the end.
        if (sibling && (insertAfter == window ||
                        std::find(siblings.begin(), siblings.end(), insertAfter) == siblings.end())) {
            return false;
        }
        siblings.erase(std::find(siblings.begin(), siblings.end(), window));
        if (insertAfter == platform::kInsertBottom) {
            siblings.push_back(window);
        } else if (sibling) {
            // The place is searched again because the erase shifts the list: moving A behind C in
            // A, B, C leaves B, C and then gives B, C, A.
            siblings.insert(std::find(siblings.begin(), siblings.end(), insertAfter) + 1, window);
        } else {
            // The fake keeps no band of topmost windows: every other place is the front.
            siblings.insert(siblings.begin(), window);
        }
    }
    if ((flags & platform::kPosNoMove) == 0) {
        w.x = x;
        w.y = y;
    }
    if ((flags & platform::kPosNoSize) == 0) {
        w.cx = cx;
        w.cy = cy;
    }
    if ((flags & platform::kPosShowWindow) != 0) w.visible = true;
    // Tested last, so hiding wins when both flags are set.
    if ((flags & platform::kPosHideWindow) != 0) w.visible = false;
    return true;
}

bool FakeWindowSystem::ShowWindow(WindowHandle window, int32_t command) {
    std::lock_guard hold(lock_);
    const auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    // The result is the earlier visibility, not success: showing a hidden window returns false,
    // just as an unknown handle does.
    const bool before = it->second.visible;
    it->second.visible = command != platform::kShowHide;
    return before;
}

WindowHandle FakeWindowSystem::FindWindow(WindowHandle parent, WindowHandle childAfter,
                                          std::optional<std::string_view> className,
                                          std::optional<std::string_view> caption) {
    std::lock_guard hold(lock_);
    std::string search = std::to_string(parent) + "," + std::to_string(childAfter) + ",";
    search += className ? *className : std::string_view("*");
    search += ',';
    search += caption ? *caption : std::string_view("*");
    // Logged before the lookup, so searches that find nothing are recorded too.
    searches_.push_back(std::move(search));
    const auto family = children_.find(parent);
    if (family == children_.end()) return 0;
    const std::vector<WindowHandle>& siblings = family->second;
    auto from = siblings.begin();
    // The search starts behind childAfter, so passing each result back in walks all matches. A
    // childAfter that is not a child of parent finds nothing.
    if (childAfter != 0) {
        from = std::find(siblings.begin(), siblings.end(), childAfter);
        if (from == siblings.end()) return 0;
        ++from;
    }
    for (auto it = from; it != siblings.end(); ++it) {
        const Window& w = windows_.at(*it);
        if (className && w.className != *className) continue;
        if (caption && w.caption != *caption) continue;
        return *it;
    }
    return 0;
}

std::optional<std::string> FakeWindowSystem::Values::ReadText(std::string_view key, std::string_view name) const {
    std::lock_guard hold(lock);
    const auto it = texts.find(std::make_pair(std::string(key), std::string(name)));
    if (it == texts.end()) return std::nullopt;
    return it->second;
}

}  // namespace ruvo::testing
