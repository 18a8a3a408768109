/* Uses the installed library without a host: the error texts, the build version
 * before and after rvInitialise, and an initialise and logoff with the client path in
 * a fresh temporary folder. Exits with 1 on the first answer that is not as expected. */
#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <ruvoapi.h>

static int failures;

static void Expect(int good, const char* what) {
    if (!good) {
        fprintf(stderr, "consumer: %s\n", what);
        ++failures;
    }
}

/* The number of entries of a folder, -1 when it cannot be read. */
static int Entries(const char* folder) {
    DIR* dir = opendir(folder);
    struct dirent* entry;
    int count = 0;
    if (dir == NULL) return -1;
    while ((entry = readdir(dir)) != NULL) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) ++count;
    }
    closedir(dir);
    return count;
}

/* Empties and removes the folder; the library leaves only plain files in it. */
static void Remove(const char* folder) {
    char path[512];
    DIR* dir = opendir(folder);
    struct dirent* entry;
    if (dir == NULL) return;
    while ((entry = readdir(dir)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        snprintf(path, sizeof path, "%s%s", folder, entry->d_name);
        unlink(path);
    }
    closedir(dir);
    rmdir(folder);
}

int main(void) {
    const char* temp = getenv("TMPDIR") != NULL && getenv("TMPDIR")[0] != '\0' ? getenv("TMPDIR") : "/tmp";
    char folder[400];
    char clientPath[sizeof folder + 1];
    char version[RV_BUILD_VERSION_MAX];

    Expect(strcmp(rvGetErrorMessage(RV_SUCCESS), "Success") == 0, "rvGetErrorMessage(RV_SUCCESS)");
    Expect(strcmp(rvGetErrorMessage(RV_ERR_NOT_INITIALISED), "rvInitialise not called yet") == 0,
           "rvGetErrorMessage(RV_ERR_NOT_INITIALISED)");
    Expect(strcmp(rvGetErrorMessage(-1), "Undefined Error Number") == 0, "rvGetErrorMessage(-1)");

    /* Before rvInitialise the buffer stays as it is. */
    strcpy(version, "untouched");
    Expect(rvGetAPIBuildVersion(version) == RV_SUCCESS, "rvGetAPIBuildVersion before rvInitialise");
    Expect(strcmp(version, "untouched") == 0, "rvGetAPIBuildVersion wrote before rvInitialise");

    if ((size_t)snprintf(folder, sizeof folder, "%s/ruvo_consumer_XXXXXX", temp) >= sizeof folder ||
        mkdtemp(folder) == NULL) {
        fprintf(stderr, "consumer: cannot make a folder in %s\n", temp);
        return 1;
    }
    snprintf(clientPath, sizeof clientPath, "%s/", folder);
    rvSetClientPath(clientPath);
    Expect(rvInitialise(RV_ENV_TEST, RV_INTERFACE_VERSION, "Consumer", "1.0", 0) == RV_SUCCESS, "rvInitialise");
    version[0] = '\0';
    Expect(rvGetAPIBuildVersion(version) == RV_SUCCESS, "rvGetAPIBuildVersion after rvInitialise");
    Expect(version[0] != '\0', "no build version after rvInitialise");
    Expect(rvGetAPIBuildVersion(NULL) == RV_ERR_UNEXPECTED, "rvGetAPIBuildVersion(NULL)");
    Expect(Entries(clientPath) > 0, "nothing written into the client path");
    Expect(rvLogOff() == RV_SUCCESS, "rvLogOff");
    Expect(rvLogOff() == RV_ERR_NOT_INITIALISED, "a second rvLogOff");

    Remove(clientPath);
    if (failures != 0) return 1;
    printf("consumer: RUVOAPI %s works\n", version);
    return 0;
}
