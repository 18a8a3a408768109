// The test bridge's window system: the in-memory fake, installed when the bridge is
// loaded, and its controls for the Java tests (ruvonetics.util.FakeWindows).
#include <jni.h>

#include <string>
#include <vector>

#include "platform/nodestructor.h"
#include "platform/window_system.h"
#include "tests/bridge/fake_windows.h"
#include "tests/bridge/java_text.h"

namespace {

using ruvo::platform::WindowHandle;
using ruvo::testing::FakeWindowSystem;

// Built on first use, so the constructor of gInstall can take its address during static
// initialisation without depending on the order of other static objects.
FakeWindowSystem& Fake() {
    static ruvo::platform::NoDestructor<FakeWindowSystem> fake;
    return *fake;
}

struct TInstall {
    TInstall() { ruvo::platform::InstallWindowSystem(&Fake()); }
} gInstall;

using ruvo::testing::JavaText;

// ThrowNew only leaves the exception pending and native code runs on, so callers must return at
// once; Java never sees the value they return. If the class is not found, FindClass has left its
// own exception pending.
void ThrowUnknown(JNIEnv* env) {
    jclass type = env->FindClass("java/lang/IllegalArgumentException");
    if (type != nullptr) env->ThrowNew(type, "no such window");
}

// A failed allocation returns null with Java's exception pending, so the copy is skipped.
jintArray Ints(JNIEnv* env, const std::vector<jint>& values) {
    jintArray out = env->NewIntArray(static_cast<jsize>(values.size()));
    if (out != nullptr) env->SetIntArrayRegion(out, 0, static_cast<jsize>(values.size()), values.data());
    return out;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_ruvonetics_util_FakeWindows_reset(JNIEnv*, jclass) { Fake().Reset(); }

// A null className or caption is stored as "", since JavaText turns null into an empty string.
JNIEXPORT jint JNICALL Java_ruvonetics_util_FakeWindows_add(JNIEnv* env, jclass, jint parent, jstring className,
                                                           jstring caption, jboolean visible) {
    return static_cast<jint>(Fake().Add(static_cast<WindowHandle>(parent), JavaText(env, className),
                                        JavaText(env, caption), visible != JNI_FALSE));
}

JNIEXPORT void JNICALL Java_ruvonetics_util_FakeWindows_nextHandle(JNIEnv*, jclass, jint handle) {
    Fake().SetNextHandle(static_cast<WindowHandle>(handle));
}

JNIEXPORT void JNICALL Java_ruvonetics_util_FakeWindows_setCursor(JNIEnv*, jclass, jint x, jint y) {
    Fake().SetCursor(ruvo::platform::ScreenPoint{x, y});
}

JNIEXPORT void JNICALL Java_ruvonetics_util_FakeWindows_setSetting(JNIEnv* env, jclass, jstring key, jstring name,
                                                                  jstring text) {
    std::optional<std::string> value;
    // JavaText would turn null into "" and store an empty setting. Leaving value unset makes
    // SetSetting remove the entry instead.
    if (text != nullptr) value = JavaText(env, text);
    Fake().SetSetting(JavaText(env, key), JavaText(env, name), std::move(value));
}

JNIEXPORT jboolean JNICALL Java_ruvonetics_util_FakeWindows_visible(JNIEnv* env, jclass, jint window) {
    const auto w = Fake().Find(static_cast<WindowHandle>(window));
    if (!w) {
        ThrowUnknown(env);
        return JNI_FALSE;
    }
    return w->visible ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jintArray JNICALL Java_ruvonetics_util_FakeWindows_bounds(JNIEnv* env, jclass, jint window) {
    const auto w = Fake().Find(static_cast<WindowHandle>(window));
    if (!w) {
        ThrowUnknown(env);
        return nullptr;
    }
    // The Java side reads these by index: x, y, width, height. A window that was never placed
    // gives four zeros.
    return Ints(env, {w->x, w->y, w->cx, w->cy});
}

// An unknown parent gives an empty array, not an exception as in visible and bounds, because
// ZOrder does not tell it from a parent without children.
JNIEXPORT jintArray JNICALL Java_ruvonetics_util_FakeWindows_zOrder(JNIEnv* env, jclass, jint parent) {
    std::vector<jint> order;
    for (WindowHandle h : Fake().ZOrder(static_cast<WindowHandle>(parent))) order.push_back(static_cast<jint>(h));
    return Ints(env, order);
}

JNIEXPORT jstring JNICALL Java_ruvonetics_util_FakeWindows_searches(JNIEnv* env, jclass) {
    std::string lines;
    for (const std::string& search : Fake().Searches()) {
        // Each search text holds at least its three commas, so lines is empty only before the
        // first one and no separator is lost.
        if (!lines.empty()) lines += '\n';
        lines += search;
    }
    return env->NewStringUTF(lines.c_str());
}

}  // extern "C"
