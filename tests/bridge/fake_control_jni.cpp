// The Java tests' way to the fake library's controls (ruvonetics.api.korvex.FakeLibrary).
// The fake is reached by its absolute path: held open to be set up before the bridge
// loads it, otherwise opened only if already loaded and let go after each call, so
// that the bridge's unload is the last one.
#include <dlfcn.h>
#include <jni.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/bridge/fake_control.h"
#include "tests/bridge/java_text.h"

namespace {

// Guards gPath and gHeld. TOpen holds it only while opening, so a long control call such as
// waitIdle does not block the other entry points.
std::mutex gLock;
std::string gPath;
// The one handle kept between calls. While it is set the fake stays loaded, so TOpen finds it even
// before the bridge has opened it, provided gPath still names the same file.
void* gHeld = nullptr;

// Only leaves a Java exception pending; the native code runs on, so callers must return without
// further JNI work. When FindClass fails, its own exception is pending instead.
void ThrowState(JNIEnv* env, const char* text) {
    jclass type = env->FindClass("java/lang/IllegalStateException");
    if (type != nullptr) env->ThrowNew(type, text);
}

// Opens the selected fake only if it is loaded; closes it again when done.
class TOpen {
public:
    explicit TOpen(JNIEnv* env) : env_(env) {
        std::lock_guard hold(gLock);
        // RTLD_NOLOAD answers null for a library that is not loaded, but a successful call still
        // counts as a reference, which the destructor gives back.
        handle_ = ::dlopen(gPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (handle_ == nullptr) ThrowState(env, "the fake library is not loaded");
    }
    ~TOpen() {
        if (handle_ != nullptr) ::dlclose(handle_);
    }
    template <class F>
    F Get(const char* name) {
        // The constructor has already thrown in this case; the null answer makes the caller skip
        // its call.
        if (handle_ == nullptr) return nullptr;
        void* p = ::dlsym(handle_, name);
        if (p == nullptr) ThrowState(env_, name);
        return reinterpret_cast<F>(p);
    }

private:
    JNIEnv* env_;
    void* handle_;
};

std::string Text(JNIEnv* env, jstring text) { return ruvo::testing::JavaText(env, text); }

// Copies the array, so nothing has to be released to the JVM afterwards. A null array gives an
// empty vector.
std::vector<char> Bytes(JNIEnv* env, jbyteArray bytes) {
    std::vector<char> out;
    if (bytes == nullptr) return out;
    out.resize(static_cast<std::size_t>(env->GetArrayLength(bytes)));
    env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(out.size()), reinterpret_cast<jbyte*>(out.data()));
    return out;
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_ruvonetics_api_korvex_FakeLibrary_hold(JNIEnv* env, jclass, jstring path) {
    std::lock_guard hold(gLock);
    // Closed before the new open, so that if this was the last reference the same path is loaded
    // afresh.
    if (gHeld != nullptr) ::dlclose(gHeld);
    gPath = Text(env, path);
    gHeld = ::dlopen(gPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (gHeld == nullptr) return JNI_FALSE;
    // The library may have been loaded already and still hold an earlier test's state.
    if (auto reset = reinterpret_cast<FakeResetFn>(::dlsym(gHeld, "fakeReset"))) reset();
    return JNI_TRUE;
}

// Opens nothing and leaves gHeld alone; it only changes which path later TOpens look for.
JNIEXPORT void JNICALL Java_ruvonetics_api_korvex_FakeLibrary_select(JNIEnv* env, jclass, jstring path) {
    std::lock_guard hold(gLock);
    gPath = Text(env, path);
}

JNIEXPORT void JNICALL Java_ruvonetics_api_korvex_FakeLibrary_release(JNIEnv*, jclass) {
    std::lock_guard hold(gLock);
    if (gHeld != nullptr) ::dlclose(gHeld);
    // Cleared so that a second release, or the next hold, does not close the same handle twice.
    gHeld = nullptr;
}

JNIEXPORT jboolean JNICALL Java_ruvonetics_api_korvex_FakeLibrary_loaded(JNIEnv* env, jclass, jstring path) {
    // Asks about the path given and not about gPath, so it needs no lock and leaves the selection
    // as it was.
    const std::string file = Text(env, path);
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) return JNI_FALSE;
    ::dlclose(handle);
    return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_ruvonetics_api_korvex_FakeLibrary_setResult(JNIEnv* env, jclass, jstring name,
                                                                        jint result) {
    // Converted before TOpen, whose constructor may leave an exception pending; most JNI calls are
    // not allowed then. The other setters and fire keep the same order.
    const std::string export_ = Text(env, name);
    TOpen fake(env);
    if (auto f = fake.Get<FakeSetResultFn>("fakeSetResult")) f(export_.c_str(), result);
}

JNIEXPORT void JNICALL Java_ruvonetics_api_korvex_FakeLibrary_setText(JNIEnv* env, jclass, jstring name,
                                                                      jbyteArray text) {
    const std::string export_ = Text(env, name);
    std::vector<char> bytes = Bytes(env, text);
    // A Java array carries no closing zero, which fakeSetText needs to find the end. A zero inside
    // the array ends the text early.
    bytes.push_back(0);
    TOpen fake(env);
    if (auto f = fake.Get<FakeSetTextFn>("fakeSetText")) f(export_.c_str(), bytes.data());
}

JNIEXPORT void JNICALL Java_ruvonetics_api_korvex_FakeLibrary_setOutput(JNIEnv* env, jclass, jstring name,
                                                                        jbyteArray output) {
    const std::string export_ = Text(env, name);
    const std::vector<char> bytes = Bytes(env, output);
    TOpen fake(env);
    // An empty array stores an empty output, which the fake treats as nothing to write.
    if (auto f = fake.Get<FakeSetOutputFn>("fakeSetOutput"))
        f(export_.c_str(), bytes.data(), static_cast<int32_t>(bytes.size()));
}

JNIEXPORT void JNICALL Java_ruvonetics_api_korvex_FakeLibrary_setOutputAt(JNIEnv* env, jclass, jstring name,
                                                                          jint index, jbyteArray output) {
    const std::string export_ = Text(env, name);
    const std::vector<char> bytes = Bytes(env, output);
    TOpen fake(env);
    if (auto f = fake.Get<FakeSetOutputAtFn>("fakeSetOutputAt"))
        f(export_.c_str(), index, bytes.data(), static_cast<int32_t>(bytes.size()));
}

JNIEXPORT void JNICALL Java_ruvonetics_api_korvex_FakeLibrary_setQuiet(JNIEnv* env, jclass, jboolean quiet) {
    TOpen fake(env);
    if (auto f = fake.Get<FakeSetQuietFn>("fakeSetQuiet")) f(quiet ? 1 : 0);
}

JNIEXPORT jstring JNICALL Java_ruvonetics_api_korvex_FakeLibrary_log(JNIEnv* env, jclass) {
    TOpen fake(env);
    auto f = fake.Get<FakeLogFn>("fakeLog");
    if (f == nullptr) return nullptr;
    // The first call only measures, the second copies. A text of 10 characters needs 11 bytes with
    // its closing zero; calls logged between the two are cut off by the capacity rather than
    // overrunning the buffer.
    std::vector<char> text(static_cast<std::size_t>(f(nullptr, 0)) + 1);
    f(text.data(), static_cast<int32_t>(text.size()));
    return env->NewStringUTF(text.data());
}

JNIEXPORT jbyteArray JNICALL Java_ruvonetics_api_korvex_FakeLibrary_record(JNIEnv* env, jclass, jint index) {
    TOpen fake(env);
    auto f = fake.Get<FakeCallRecordFn>("fakeCallRecord");
    if (f == nullptr) return nullptr;
    const int32_t size = f(index, nullptr, 0);
    // No such call gives null, while a call that passed no record has size 0 and gives an empty
    // array.
    if (size < 0) return nullptr;
    std::vector<char> bytes(static_cast<std::size_t>(size));
    f(index, bytes.data(), size);
    jbyteArray out = env->NewByteArray(size);
    // When the array could not be made, an OutOfMemoryError is pending and null goes back.
    if (out != nullptr) env->SetByteArrayRegion(out, 0, size, reinterpret_cast<const jbyte*>(bytes.data()));
    return out;
}

JNIEXPORT void JNICALL Java_ruvonetics_api_korvex_FakeLibrary_fire(JNIEnv* env, jclass, jint id, jbyteArray record,
                                                                   jint count, jboolean stampTime) {
    const std::vector<char> bytes = Bytes(env, record);
    TOpen fake(env);
    // Returns once the firings are queued, not when they are made; waitIdle tells when they are
    // done.
    if (auto f = fake.Get<FakeFireFn>("fakeFire"))
        f(id, bytes.data(), static_cast<int32_t>(bytes.size()), count, stampTime ? 1 : 0);
}

JNIEXPORT jboolean JNICALL Java_ruvonetics_api_korvex_FakeLibrary_waitIdle(JNIEnv* env, jclass, jint timeoutMs) {
    TOpen fake(env);
    auto f = fake.Get<FakeWaitIdleFn>("fakeWaitIdle");
    // False stands for a timeout as well as for a fake that is not loaded, but in the second case
    // an exception is pending too. The reference in TOpen keeps the library loaded during the
    // wait.
    return f != nullptr && f(timeoutMs) != 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_ruvonetics_api_korvex_FakeLibrary_registered(JNIEnv* env, jclass, jint id) {
    TOpen fake(env);
    auto f = fake.Get<FakeRegisteredFn>("fakeRegistered");
    return f != nullptr && f(id) != 0 ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
