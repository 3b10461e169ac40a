// The library's exported interface. Strings are Windows-1251, owned by the caller. No
// exception may reach the caller, which need not even be a C++ program.
//
// This library is loaded into every host around every line, so it needs the C++ runtime and
// SQLite only. The layout editor (Qt) is Kvo_edit.so, loaded by SetRecords when it is called.
#include "codec.h"
#include "editor/editor_library.h"
#include "export.h"
#include "ini_file.h"
#include "line_store.h"
#include "paths.h"

#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

KVO_EXPORT void AddToDBI(const char *line);

namespace {

// Where Kvo_edit.so is looked for: beside this library first (its own file, found through one
// of its symbols), then the program directory.
std::vector<std::string> editorFolders() {
    std::vector<std::string> folders;
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&AddToDBI), &self) && self.dli_fname) {
        const std::string file = self.dli_fname;
        if (auto slash = file.rfind('/'); slash != std::string::npos)
            folders.push_back(file.substr(0, slash + 1));
    }
    const std::string program = kvo::programDir();
    if (folders.empty() || folders.front() != program)
        folders.push_back(program);
    return folders;
}

void openEditor() {
    std::string tried;
    void *editor = nullptr;
    for (const std::string &folder : editorFolders()) {
        const std::string path = folder + KVO_EDIT_LIBRARY;
        tried += (tried.empty() ? "" : ", ") + folder;
        if (access(path.c_str(), F_OK) != 0)
            continue;
        // The editor brings Qt, which cannot be unloaded cleanly: once in, it stays.
        editor = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (editor)
            break;
        std::fprintf(stderr, "SetRecords (Kvo_dll.so): %s cannot be loaded: %s\n", path.c_str(),
                     dlerror());
    }
    if (!editor) {
        std::fprintf(stderr,
                     "SetRecords (Kvo_dll.so): the record layout editor " KVO_EDIT_LIBRARY
                     " is not available (looked in %s)\n",
                     tried.c_str());
        return;
    }
    if (auto run = reinterpret_cast<KvoEditSetRecordsFn>(dlsym(editor, KVO_EDIT_ENTRY)))
        run(kvo::programDir().c_str());
    else
        std::fprintf(stderr,
                     "SetRecords (Kvo_dll.so): " KVO_EDIT_LIBRARY " lacks " KVO_EDIT_ENTRY "\n");
    dlclose(editor); // drops this call's reference only
}

} // namespace

KVO_EXPORT void AddToDBI(const char *line) {
    if (!line)
        return;
    try {
        kvo::capture::storeLine(line, kvo::programDir());
    } catch (...) {
    }
}

namespace {

int storeForHost(const char *line, bool unlessStored) {
    if (!line)
        return static_cast<int>(kvo::capture::StoreOutcome::Ignored);
    try {
        kvo::capture::StoreOptions options;
        options.holdWhenBusy = true;
        options.unlessStored = unlessStored;
        return static_cast<int>(kvo::capture::storeLine(line, kvo::programDir(), options));
    } catch (...) {
        return static_cast<int>(kvo::capture::StoreOutcome::Lost);
    }
}

} // namespace

// AddToDBI that says where the line ended, for hosts that must count what was kept and hold a
// line that could be kept nowhere: the value of kvo::capture::StoreOutcome. Tables that stay
// locked make it Lost (the host holds the line and retries), where AddToDBI would use Lost.log.
KVO_EXPORT int AddToDBIOutcome(const char *line) {
    return storeForHost(line, false);
}

// The replay of a Temp/Lost.log entry of outcome unknown: as AddToDBIOutcome, except that a
// line the active call table (or, for a line that does not parse, the journal) holds already
// is left alone, returning 5 (AlreadyStored).
KVO_EXPORT int AddToDBIUnlessStored(const char *line) {
    return storeForHost(line, true);
}

// The error journal straight away, for a piece of a line that ran past the host's bound: the
// value of kvo::capture::StoreOutcome.
KVO_EXPORT int AddToJournal(const char *line) {
    if (!line)
        return static_cast<int>(kvo::capture::StoreOutcome::Ignored);
    try {
        return static_cast<int>(kvo::capture::storeInJournal(line, kvo::programDir()));
    } catch (...) {
        return static_cast<int>(kvo::capture::StoreOutcome::Lost);
    }
}

KVO_EXPORT void SetRecords() {
    try {
        openEditor();
    } catch (...) {
        // No failure may reach the caller.
    }
}

KVO_EXPORT int LoadFromIniFile(const char *key) {
    if (!key)
        return 0;
    try {
        return kvo::IniFile(kvo::mainIniPath()).readInteger("Terminal", kvo::cp1251ToUtf8(key), 0);
    } catch (...) {
        return 0;
    }
}

KVO_EXPORT void SaveToIniFile(const char *key, int value) {
    if (!key)
        return;
    try {
        kvo::IniFile(kvo::mainIniPath()).writeInteger("Terminal", kvo::cp1251ToUtf8(key), value);
    } catch (...) {
        // A refused write leaves the file as it was; the terminal carries on.
    }
}
