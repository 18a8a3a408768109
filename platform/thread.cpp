/*
 * Cuts the name to 15 characters and a zero, as Linux's pthread_setname_np refuses a longer one.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <cstring>

namespace ruvo::platform {

void SetCurrentThreadName(const char* name) {
    char shortName[16];
    std::strncpy(shortName, name, sizeof shortName - 1);
    shortName[sizeof shortName - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

}  // namespace ruvo::platform
