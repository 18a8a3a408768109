// What the natives share on the Java side: the frame that turns a failure into a
// status, and the reading of Java's texts and arrays. After a JNI call that can
// throw, a pending exception ends the native without any further JNI call.
#pragma once

#include <jni.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/convert.h"
#include "bridge/frame.h"
#include "bridge/functable.h"

namespace ruvo::bridge {

// A failure of the bridge's own (a JNI call, a conversion): reported, then 99.
class EWrapperFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A Java exception is pending: nothing more may be asked of the virtual machine.
inline void ThrowIfPending(JNIEnv* env, const char* what) {
    if (env->ExceptionCheck()) throw EWrapperFailure(what);
}

// Asks for a native's body to be inlined where it stands.
#define RUVO_FRAME_INLINE __attribute__((always_inline))

// The frame: the body's status, a bridge code (ERUVO) as it is, anything else
// reported and 99.
template <class Body>
[[gnu::always_inline]] inline jint Native(Body&& body) {
    try {
        return body();
    } catch (const ERUVO& failure) {
        return failure.ErrorCode;
    } catch (const std::exception& failure) {
        return ReportError(failure.what());
    } catch (...) {
        return ReportError(": unknown failure");
    }
}

// Deletes a local reference when it goes, so that a loop does not fill the frame.
class TLocalRef {
public:
    TLocalRef(JNIEnv* env, jobject ref) : env_(env), ref_(ref) {}
    ~TLocalRef() {
        if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    }
    TLocalRef(const TLocalRef&) = delete;
    TLocalRef& operator=(const TLocalRef&) = delete;
    jobject get() const { return ref_; }

private:
    JNIEnv* env_;
    jobject ref_;
};

// A Java String's modified UTF-8 bytes as they come; a null String is "".
inline std::string JNIString(JNIEnv* env, jstring text) {
    if (text == nullptr) return {};
    const char* utf = env->GetStringUTFChars(text, nullptr);
    if (utf == nullptr) throw EWrapperFailure(": a Java string could not be read");
    std::string out(utf);
    env->ReleaseStringUTFChars(text, utf);
    return out;
}

// A Java String cut to at most maxBytes, on a character boundary.
inline std::string JNIString(JNIEnv* env, jstring text, std::size_t maxBytes) {
    std::string out = JNIString(env, text);
    out.resize(CutLength(out, maxBytes));
    return out;
}

// A Java String into a text field of `capacity` bytes, cut on a character boundary;
// nothing but the field holds the text (passwords go this way).
inline void ReadField(JNIEnv* env, jstring text, char* field, std::size_t capacity) {
    std::memset(field, 0, capacity);
    if (text == nullptr) return;
    const char* utf = env->GetStringUTFChars(text, nullptr);
    if (utf == nullptr) throw EWrapperFailure(": a Java string could not be read");
    const std::string_view view(utf);
    std::memcpy(field, utf, CutLength(view, capacity - 1));
    env->ReleaseStringUTFChars(text, utf);
}

// The elements of a String array, each as JNIString reads it (a null one as "").
inline std::vector<std::string> ReadStrings(JNIEnv* env, jobjectArray array) {
    if (array == nullptr) throw EWrapperFailure(": a String array is missing");
    const jsize count = env->GetArrayLength(array);
    TLocalRef stringClass(env, env->FindClass("java/lang/String"));
    ThrowIfPending(env, ": the String class could not be found");
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(count));
    for (jsize i = 0; i < count; ++i) {
        TLocalRef element(env, env->GetObjectArrayElement(array, i));
        ThrowIfPending(env, ": an array element could not be read");
        if (element.get() != nullptr && !env->IsInstanceOf(element.get(), static_cast<jclass>(stringClass.get())))
            throw EWrapperFailure(": an array element is not a String");
        texts.push_back(JNIString(env, static_cast<jstring>(element.get())));
    }
    return texts;
}

// A Java array that must hold at least `length` elements before the library is
// called; the length is wide, so that a count times a record size cannot wrap.
inline void RequireLength(JNIEnv* env, jarray array, long long length) {
    if (array == nullptr) throw EWrapperFailure(": an array is missing");
    if (env->GetArrayLength(array) < length) throw EWrapperFailure(": an array is shorter than its record");
}

}  // namespace ruvo::bridge
