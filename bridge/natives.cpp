// The native methods of ruvonetics.api.korvex.ClientAPI that bring a session up and
// down and deliver its events. Each one checks that a library is loaded, reads its
// Java arguments (arrays are checked before the library is called), calls the library
// through the table under a shared hold and answers a status: 0, the library's code,
// the bridge's 51 to 54, or 99. The natives that convert and forward: natives_calls.cpp.
#include <jni.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/convert.h"
#include "bridge/frame.h"
#include "bridge/functable.h"
#include "bridge/handoff.h"
#include "bridge/jnitools.h"
#include "bridge/javasink.h"
#include "platform/files.h"
#include "platform/text.h"

#ifndef RUVO_BRIDGE_LOAD_WAIT_STEPS
#define RUVO_BRIDGE_LOAD_WAIT_STEPS 100
#endif

namespace ruvo::bridge {
namespace {

constexpr int kLoadWaitSteps = RUVO_BRIDGE_LOAD_WAIT_STEPS;

// A library text to Java: as it is when it is valid modified UTF-8, else read as
// Windows-1252.
jstring NewJavaString(JNIEnv* env, const std::string& text) {
    jstring out;
    if (IsModifiedUtf8(text)) {
        out = env->NewStringUTF(text.c_str());
    } else {
        const std::u16string wide = FromWindows1252(text);
        out = env->NewString(reinterpret_cast<const jchar*>(wide.data()), static_cast<jsize>(wide.size()));
    }
    if (out == nullptr) throw EWrapperFailure(": a Java string could not be made");
    return out;
}

// The folder the bridge's own file lies in, with its final separator.
std::string BridgeDirectory() {
    std::string path = platform::ModulePathOf(reinterpret_cast<const void*>(&BridgeDirectory));
    const std::size_t slash = path.rfind(platform::kPathSeparator);
    if (slash == std::string::npos) return {};
    path.resize(slash + 1);
    return path;
}

std::string OrBridgeDirectory(std::string text) {
    if (platform::Trim(text).empty()) return BridgeDirectory();
    return text;
}

// Wipes the logon record on every way out of the native.
struct TWipe {
    void* data;
    std::size_t size;
    ~TWipe() {
        volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) p[i] = 0;
    }
};

}  // namespace
}  // namespace ruvo::bridge

using namespace ruvo::bridge;

extern "C" {

// The natives use JNI 1.2's ExceptionCheck and later functions.
JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) { return JNI_VERSION_1_8; }

JNIEXPORT jint JNICALL Java_ruvonetics_api_korvex_ClientAPI_initialise(
    JNIEnv* env, jobject, jstring libraryDir, jstring clientPath, jboolean demo, jboolean test, jboolean conStatus,
    jstring applicationID, jboolean initReset, jstring applicationVersion) {
    return Native([&]() -> jint {
        const std::string client = OrBridgeDirectory(JNIString(env, clientPath));
        const std::string directory = OrBridgeDirectory(JNIString(env, libraryDir));
        const std::string id = JNIString(env, applicationID);
        const std::string version = JNIString(env, applicationVersion);
        const char letter = demo ? 'D' : (test ? 'T' : 'C');
        // The folder as given: without its final separator the name runs into it.
        LoadAPILibrary(directory + (demo ? kDemoLibraryFile : kLibraryFile), kLoadWaitSteps);
        StartCallbackSession();
        {
            TTableUse use;
            use->rvSetClientPath(client.c_str());
            CheckResult(use, use->rvInitialise(letter, RV_INTERFACE_VERSION, id.c_str(), version.c_str(),
                                               initReset ? 1 : 0));
            use->rvSetHostHandShake(0, 0);
            use->rvSetPriceHandShake(0, 0);
        }
        RegisterCallbacks(conStatus != JNI_FALSE);
        return 0;
    });
}

JNIEXPORT jint JNICALL Java_ruvonetics_api_korvex_ClientAPI_openConnections(JNIEnv* env, jobject,
                                                                            jobjectArray hostAddresses,
                                                                            jobjectArray priceAddresses) {
    return Native([&]() -> jint {
        CheckAPILoaded();
        const std::vector<std::string> hosts = ReadStrings(env, hostAddresses);
        const std::vector<std::string> prices = ReadStrings(env, priceAddresses);
        TTableUse use;
        std::string host, port;
        // Each address goes to the front of its list: the last first, so that element 0
        // is the first one tried.
        for (auto it = hosts.rbegin(); it != hosts.rend(); ++it) {
            GetHostAndPort(*it, host, port);
            CheckResult(use, use->rvSetHostAddress(host.c_str(), port.c_str()));
        }
        for (auto it = prices.rbegin(); it != prices.rend(); ++it) {
            GetHostAndPort(*it, host, port);
            CheckResult(use, use->rvSetPriceAddress(host.c_str(), port.c_str()));
        }
        CheckResult(use, use->rvReady());
        return 0;
    });
}

JNIEXPORT jstring JNICALL Java_ruvonetics_api_korvex_ClientAPI_getErrorMessage(JNIEnv* env, jobject, jint code) {
    try {
        const std::string text = code == kCallbackNotRegistered ? std::string("Callback not registered")
                                                                : GetAPIErrorText(code);
        return NewJavaString(env, text);
    } catch (const std::exception& failure) {
        ReportError(failure.what());
    } catch (...) {
        ReportError(": unknown failure");
    }
    return nullptr;
}

JNIEXPORT jint JNICALL Java_ruvonetics_api_korvex_ClientAPI_logon(JNIEnv* env, jobject, jstring userID,
                                                                  jstring password, jstring newPassword,
                                                                  jboolean reset, jboolean reports) {
    LogonStruct logon{};
    TWipe wipe{&logon, sizeof logon};
    return Native([&]() -> jint {
        CheckAPILoaded();
        ReadField(env, userID, logon.UserID, sizeof logon.UserID);
        ReadField(env, password, logon.Password, sizeof logon.Password);
        ReadField(env, newPassword, logon.NewPassword, sizeof logon.NewPassword);
        logon.Reset = reset ? 'Y' : 'N';
        logon.Reports = reports ? 'Y' : 'N';
        TTableUse use;
        use->rvNotifyAllMessages('Y');
        CheckResult(use, use->rvLogOn(&logon));
        return 0;
    });
}

JNIEXPORT jint JNICALL Java_ruvonetics_api_korvex_ClientAPI_logoff(JNIEnv*, jobject) {
    return Native([&]() -> jint {
        int32_t result = 0;
        {
            TTableUse use;
            const TAPIFunctions& f = use.Raw();
            if (f.rvLogOff != nullptr) {
                result = f.rvLogOff();
                if (result == kUnexpected && f.rvDumpLastError != nullptr) f.rvDumpLastError();
            }
        }
        // Without a library too: a delivery loop still waiting must end.
        StopCallbacks();
        UnloadAPILibrary();
        return result;
    });
}

JNIEXPORT void JNICALL Java_ruvonetics_api_korvex_ClientAPI_processCallbacks(JNIEnv* env, jobject self,
                                                                            jbyteArray buffer) {
    try {
        if (buffer == nullptr || env->GetArrayLength(buffer) < kCallbackBufferSize) {
            ReportError(": the callback buffer is shorter than 514 bytes");
            return;
        }
        jclass type = env->GetObjectClass(self);
        jmethodID method = env->GetMethodID(type, "messageReceived", "(II)V");
        env->DeleteLocalRef(type);
        // No such method: its NoSuchMethodError is pending for the caller.
        if (method == nullptr) return;
        TJavaSink sink(env, self, buffer, method);
        if (!RunDelivery(sink)) ReportError(": another thread is delivering the callbacks");
    } catch (const std::exception& failure) {
        ReportError(failure.what());
    } catch (...) {
        ReportError(": unknown failure");
    }
}

}  // extern "C"
