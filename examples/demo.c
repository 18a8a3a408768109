/* Demo: brings the library up and shows what it says about itself. */
#include <stdio.h>

#include "ruvoapi.h"

int main(int argc, char** argv) {
    const char* clientPath = argc > 1 ? argv[1] : NULL;
    char build[RV_BUILD_VERSION_MAX];
    int32_t result;
    static const int32_t codes[] = {0, 1, 4, 13, 47, 99, 100};
    size_t i;

    if (clientPath != NULL) rvSetClientPath(clientPath);
    result = rvInitialise(RV_ENV_TEST, RV_INTERFACE_VERSION, "RuvoDemo", "1.0", 0);
    printf("rvInitialise: %d (%s)\n", (int)result, rvGetErrorMessage(result));
    if (result != RV_SUCCESS) return 1;

    build[0] = '\0';
    result = rvGetAPIBuildVersion(build);
    printf("rvGetAPIBuildVersion: %d, build \"%s\"\n", (int)result, build);

    for (i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
        printf("result %3d: %s\n", (int)codes[i], rvGetErrorMessage(codes[i]));
    }
    printf("rvDumpLastError: %d (%s)\n", (int)rvDumpLastError(),
           rvGetErrorMessage(rvDumpLastError()));
    return 0;
}
