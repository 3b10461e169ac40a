#include "capture_link.h"

#include "paths.h"

#include <cstdint>
#include <dlfcn.h>
#include <link.h>
#include <set>
#include <unistd.h>

namespace kvo::term {
namespace {

constexpr const char *kLibraryName = "Kvo_dll.so";

std::set<std::string> loadedObjects() {
    std::set<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::set<std::string> *>(data)->insert(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

// The libraries Kvo_dll.so stands on (SQLite, the C++ runtime) stay in the process after the
// first call. Loading and relocating SQLite anew for every line cost a host that does not link
// it more than the whole store; the capture library itself is still loaded and unloaded around
// every call, so its code and state never outlive one.
void keepDependencies(void *library, const std::set<std::string> &before) {
    link_map *own = nullptr;
    dlinfo(library, RTLD_DI_LINKMAP, &own);
    for (const std::string &name : loadedObjects())
        if (!before.count(name) && (!own || name != own->l_name))
            dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

class Library {
public:
    Library() {
        static bool dependenciesKept = false;
        std::set<std::string> before;
        if (!dependenciesKept)
            before = loadedObjects();
        std::string own = programDir() + kLibraryName;
        // Lazy binding: a window's process holds dozens of libraries, and resolving every
        // symbol of the library through all of them at each load cost more than the store.
        handle_ = dlopen(access(own.c_str(), F_OK) == 0 ? own.c_str() : kLibraryName,
                         RTLD_LAZY | RTLD_LOCAL);
        if (handle_ && !dependenciesKept) {
            dependenciesKept = true;
            keepDependencies(handle_, before);
        }
    }
    ~Library() {
        if (handle_)
            dlclose(handle_);
    }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    template <class Fn> Fn find(const char *name) const {
        return handle_ ? reinterpret_cast<Fn>(dlsym(handle_, name)) : nullptr;
    }

private:
    void *handle_ = nullptr;
};

using AddToDBIFn = void (*)(const char *);
using OutcomeFn = int (*)(const char *);
using SetRecordsFn = void (*)();
using LoadFromIniFileFn = std::int32_t (*)(const char *);
using SaveToIniFileFn = void (*)(const char *, std::int32_t);

} // namespace

std::string captureLibraryPath() {
    return programDir() + kLibraryName;
}

bool callAddToDBI(const std::string &cp1251Line) {
    Library lib;
    auto fn = lib.find<AddToDBIFn>("AddToDBI");
    if (!fn)
        return false;
    fn(cp1251Line.c_str());
    return true;
}

namespace {

Kept callOutcome(const char *exportName, const std::string &cp1251Line) {
    Library lib;
    auto fn = lib.find<OutcomeFn>(exportName);
    if (!fn)
        return Kept::NoLibrary;
    const int value = fn(cp1251Line.c_str());
    // A value this host does not know is treated as the worst: the line is held.
    return value >= 0 && value <= static_cast<int>(Kept::Nowhere) ? static_cast<Kept>(value)
                                                                  : Kept::Nowhere;
}

} // namespace

Kept callAddToDBIOutcome(const std::string &cp1251Line) {
    return callOutcome("AddToDBIOutcome", cp1251Line);
}

Kept callAddToJournal(const std::string &cp1251Line) {
    return callOutcome("AddToJournal", cp1251Line);
}

bool callSetRecords() {
    Library lib;
    auto fn = lib.find<SetRecordsFn>("SetRecords");
    if (!fn)
        return false;
    fn();
    return true;
}

std::optional<int> callLoadFromIniFile(const char *key) {
    Library lib;
    auto fn = lib.find<LoadFromIniFileFn>("LoadFromIniFile");
    if (!fn)
        return std::nullopt;
    return fn(key);
}

bool callSaveToIniFile(const char *key, int value) {
    Library lib;
    auto fn = lib.find<SaveToIniFileFn>("SaveToIniFile");
    if (!fn)
        return false;
    fn(key, value);
    return true;
}

} // namespace kvo::term
