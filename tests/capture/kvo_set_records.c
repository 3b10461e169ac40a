/* A plain C host that presses "Настройки" the way the terminal does: load Kvo_dll.so, call
 * SetRecords, unload the library again.
 *
 *   kvo_set_records [-l LIBRARY] [-k KEPT]
 *
 * The library defaults to Kvo_dll.so beside this program. Exit status 3 when the library or the
 * export cannot be found, 4 when the library is still loaded after dlclose, 5 when KEPT (a
 * library the call should have left loaded) is not loaded. Status 0 means SetRecords returned. */
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    char library[PATH_MAX] = "./Kvo_dll.so";
    const char *kept = NULL;
    char exe[PATH_MAX - 16];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        strrchr(exe, '/')[1] = 0;
        snprintf(library, sizeof library, "%sKvo_dll.so", exe);
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "-l") == 0)
            snprintf(library, sizeof library, "%s", argv[i + 1]);
        else if (strcmp(argv[i], "-k") == 0)
            kept = argv[i + 1];
        else
            return 2;
    }

    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fprintf(stderr, "kvo_set_records: %s\n", dlerror());
        return 3;
    }
    void (*setRecords)(void) = (void (*)(void))dlsym(handle, "SetRecords");
    if (!setRecords) {
        fprintf(stderr, "kvo_set_records: no export SetRecords\n");
        return 3;
    }
    setRecords();
    dlclose(handle);
    if (dlopen(library, RTLD_NOW | RTLD_NOLOAD)) {
        fprintf(stderr, "kvo_set_records: the library stayed loaded after dlclose\n");
        return 4;
    }
    if (kept && !dlopen(kept, RTLD_NOW | RTLD_NOLOAD)) {
        fprintf(stderr, "kvo_set_records: %s was unloaded\n", kept);
        return 5;
    }
    printf("SetRecords returned\n");
    return 0;
}
