// The tests' JNI helpers read a Java String as its modified UTF-8 bytes; a null String,
// or one that cannot be read, is "".
#pragma once

#include <jni.h>

#include <string>

namespace ruvo::testing {

inline std::string JavaText(JNIEnv* env, jstring text) {
    if (text == nullptr) return {};
    const char* utf = env->GetStringUTFChars(text, nullptr);
    if (utf == nullptr) return {};
    std::string out(utf);
    env->ReleaseStringUTFChars(text, utf);
    return out;
}

}  // namespace ruvo::testing
