// The bridge benchmark's own natives (ruvonetics.api.korvex.BridgeBench), built only
// into the benchmark's copy of libBrindlo.so: the hand-off's counters, and the
// baseline, the same deliveries to Java straight from a native loop, no queue between.
#include <jni.h>

#include <chrono>
#include <cstring>

#include "bridge/handoff.h"
#include "bridge/javasink.h"

using namespace ruvo::bridge;

extern "C" {

JNIEXPORT jlong JNICALL Java_ruvonetics_api_korvex_BridgeBench_wakeUps(JNIEnv*, jclass) { return DeliveryWakeUps(); }

JNIEXPORT jlong JNICALL Java_ruvonetics_api_korvex_BridgeBench_itemsMade(JNIEnv*, jclass) {
    return CallbackItemsMade();
}

// `count` events of the record's size (with the clock in its first 8 bytes, as the
// fake stamps them) delivered as processCallbacks delivers each one.
JNIEXPORT void JNICALL Java_ruvonetics_api_korvex_BridgeBench_directUpCalls(JNIEnv* env, jclass, jobject target,
                                                                          jbyteArray buffer, jbyteArray record,
                                                                          jint count) {
    jclass type = env->GetObjectClass(target);
    jmethodID method = env->GetMethodID(type, "messageReceived", "(II)V");
    env->DeleteLocalRef(type);
    if (method == nullptr) return;
    TCallback item;
    item.TypeId = 8;
    item.Size = env->GetArrayLength(record);
    if (item.Size > kCallbackBufferSize) item.Size = kCallbackBufferSize;
    env->GetByteArrayRegion(record, 0, item.Size, reinterpret_cast<jbyte*>(item.Data));
    if (env->ExceptionCheck()) return;
    TJavaSink sink(env, target, buffer, method);
    for (jint i = 0; i < count; ++i) {
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        std::memcpy(item.Data, &now, sizeof now);
        sink.Deliver(item);
    }
}

}  // extern "C"

// The baselines of CallBench: the same Java arrays written by a native that does
// nothing else (a record of 1034 bytes, as getContract writes), and a native that does
// nothing at all; and the floors of the two natives measured.
extern "C" {

JNIEXPORT jint JNICALL Java_ruvonetics_api_korvex_CallBench_copyRecord(JNIEnv* env, jclass, jint, jbyteArray out) {
    static const jbyte record[1034] = {};
    env->SetByteArrayRegion(out, 0, sizeof record, record);
    return 0;
}

JNIEXPORT jint JNICALL Java_ruvonetics_api_korvex_CallBench_nothing(JNIEnv*, jclass, jintArray) { return 0; }

// What any getContract must do, and nothing else: the array's length checked before
// the library could be called, a zeroed buffer of the record's 1034 bytes (on a line's
// start, as the bridge's), copied out.
JNIEXPORT jint JNICALL Java_ruvonetics_api_korvex_CallBench_checkClearAndCopy(JNIEnv* env, jclass, jint,
                                                                             jbyteArray out) {
    if (out == nullptr || env->GetArrayLength(out) < 1034) return 99;
    alignas(64) jbyte record[1034] = {};
    env->SetByteArrayRegion(out, 0, sizeof record, record);
    return 0;
}

// The JNI calls that any count native makes, and nothing else: the array's length
// checked, the count written.
JNIEXPORT jint JNICALL Java_ruvonetics_api_korvex_CallBench_checkAndWrite(JNIEnv* env, jclass, jintArray out) {
    if (out == nullptr || env->GetArrayLength(out) < 1) return 99;
    const jint value = 0;
    env->SetIntArrayRegion(out, 0, 1, &value);
    return 0;
}

}  // extern "C"
