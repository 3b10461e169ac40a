#pragma once
/* Kvo_edit.so: the record layout editor as a library of its own, so that Kvo_dll.so (loaded
 * into every host, around every line) needs neither Qt nor ICU. SetRecords of Kvo_dll.so loads
 * it with dlopen on first use, RTLD_NODELETE (Qt cannot be unloaded cleanly), from the
 * directory of Kvo_dll.so first and then the program directory, and calls its one export.
 *
 * int KvoEditSetRecords(const char *programDir)
 *   programDir: UTF-8, ends with "/". Opens the editor modally and returns when it closes: 0.
 *   When no window can be shown (no display, a platform plugin that fails, a host whose Qt
 *   application has no widgets) it writes the reason on stderr and returns 1 at once; the host
 *   is never aborted. No exception leaves it.
 *
 * Plain C, shared by both libraries: the names here are the contract between them. */
#define KVO_EDIT_LIBRARY "Kvo_edit.so"
#define KVO_EDIT_ENTRY "KvoEditSetRecords"

typedef int (*KvoEditSetRecordsFn)(const char *programDir);
