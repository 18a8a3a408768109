// The window helpers of ruvonetics.util.BasicWinAPIImpl and ruvonetics.util.w32.WinAPIImpl.
// They need no trading library. A handle crosses as the 32 bits of a Java int. A
// failure of the bridge's own (a Java string that cannot be read) is reported and
// answers 99; a pending Java exception ends the native without any further JNI call.
#include <jni.h>

#include <cstdint>
#include <string>

#include "bridge/jnitools.h"
#include "bridge/windows.h"

namespace {

using ruvo::bridge::JNIString;
using ruvo::bridge::Native;
using ruvo::platform::WindowHandle;

WindowHandle Handle(jint value) { return static_cast<WindowHandle>(value); }
jint JavaHandle(WindowHandle handle) { return static_cast<jint>(handle); }

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_ruvonetics_util_BasicWinAPIImpl_getCursorPos(JNIEnv* env, jobject, jintArray point) {
    return Native([&]() -> jint {
        // A short array would report a position never read.
        ruvo::bridge::RequireLength(env, point, 2);
        int32_t at[2] = {0, 0};
        const int32_t result = ruvo::bridge::GetCursorPos(at);
        if (result != 0) return result;
        const jint values[2] = {at[0], at[1]};
        env->SetIntArrayRegion(point, 0, 2, values);
        ruvo::bridge::ThrowIfPending(env, ": the point could not be written");
        return 0;
    });
}

JNIEXPORT jint JNICALL Java_ruvonetics_util_w32_WinAPIImpl_setWindowPos(JNIEnv*, jobject, jint window,
                                                                       jint insertAfter, jint x, jint y, jint cx,
                                                                       jint cy, jint flags) {
    return Native([&]() -> jint {
        return ruvo::bridge::SetWindowPos(Handle(window), Handle(insertAfter), x, y, cx, cy,
                                          static_cast<uint32_t>(flags));
    });
}

JNIEXPORT jint JNICALL Java_ruvonetics_util_w32_WinAPIImpl_showWindow(JNIEnv*, jobject, jint window, jint command) {
    return Native([&]() -> jint { return ruvo::bridge::ShowWindow(Handle(window), command); });
}

JNIEXPORT jint JNICALL Java_ruvonetics_util_w32_WinAPIImpl_findWindow(JNIEnv* env, jobject, jstring className,
                                                                     jstring windowName) {
    return Native([&]() -> jint {
        const std::string type = JNIString(env, className);
        const std::string caption = JNIString(env, windowName);
        return JavaHandle(ruvo::bridge::FindWindow(type, caption));
    });
}

JNIEXPORT jint JNICALL Java_ruvonetics_util_w32_WinAPIImpl_findWindowEx(JNIEnv* env, jobject, jint parent,
                                                                       jint childAfter, jstring className,
                                                                       jstring windowName) {
    return Native([&]() -> jint {
        const std::string type = JNIString(env, className);
        const std::string caption = JNIString(env, windowName);
        return JavaHandle(ruvo::bridge::FindWindowEx(Handle(parent), Handle(childAfter), type, caption));
    });
}

}  // extern "C"
