// The delivery of one event to Java: its record into the Java buffer, then the up-call
// to messageReceived on the delivering thread. A Java exception is cleared and
// reported, so that the next event is still delivered.
#pragma once

#include <jni.h>

#include "bridge/frame.h"
#include "bridge/handoff.h"

namespace ruvo::bridge {

// Delivers each event into the Java buffer and up to messageReceived.
class TJavaSink final : public TDeliverySink {
public:
    TJavaSink(JNIEnv* env, jobject target, jbyteArray buffer, jmethodID method)
        : env_(env), target_(target), buffer_(buffer), method_(method) {}

    void Deliver(const TCallback& item) override {
        if (item.Size > 0) {
            env_->SetByteArrayRegion(buffer_, 0, item.Size, reinterpret_cast<const jbyte*>(item.Data));
            if (env_->ExceptionCheck()) {
                env_->ExceptionClear();
                ReportError(": an event could not be copied to Java");
                return;
            }
        }
        env_->CallVoidMethod(target_, method_, static_cast<jint>(item.TypeId), static_cast<jint>(item.Size));
        if (env_->ExceptionCheck()) {
            // The application's failure must not end the delivery of later events.
            env_->ExceptionClear();
            ReportError(": messageReceived threw an exception");
        }
    }

private:
    JNIEnv* env_;
    jobject target_;
    jbyteArray buffer_;
    jmethodID method_;
};

}  // namespace ruvo::bridge
