#pragma once
// Calls into the capture library. Every call loads Kvo_dll.so anew, looks the export up by
// name, calls it and unloads the library: nothing of it stays loaded between calls. A missing
// library or export makes the call a silent no-op.
#include <optional>
#include <string>

namespace kvo::term {

// The library beside the program first, then the ordinary search.
std::string captureLibraryPath();

// Returns whether the export was found and called.
bool callAddToDBI(const std::string &cp1251Line);

// Where the library kept a line: the values of its exports AddToDBIOutcome and AddToJournal
// (frozen, they cross the export as plain integers). NoLibrary when the library or the export
// is missing.
enum class Kept {
    Ignored = 0,   // shorter than 5 characters once trimmed
    CallTable = 1, // a call record
    Journal = 2,   // the error journal
    LostLog = 3,   // Temp/Lost.log: the database refused it
    Nowhere = 4,   // not even Lost.log could be written: hold the line and try it again
    NoLibrary = -1,
};
// Stores a line as AddToDBI does and tells where it went.
Kept callAddToDBIOutcome(const std::string &cp1251Line);
// Puts the bytes in the error journal without trying them as a call (a piece of an overlong
// line).
Kept callAddToJournal(const std::string &cp1251Line);
bool callSetRecords();
// nullopt when the library or the export is missing.
std::optional<int> callLoadFromIniFile(const char *key);
bool callSaveToIniFile(const char *key, int value);

} // namespace kvo::term
