#pragma once
// Starting a desktop program (the spreadsheet program) so that a failure right after its start
// is seen: LibreOffice without a window of its own starts and dies at once, and the report it
// was given never opens.
//
// The program is started directly (no shell) as a child of this process and keeps running
// after this process ends. Its end is collected from the event loop: when it ends with a
// failure (a non-zero exit status or a signal) within `window` of its start, onEarlyFailure
// runs once; a later end is only collected.
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace kvo::admin {

// False when the program is not found on the PATH or cannot be started.
bool startWatched(const QString &program, const QStringList &args, std::chrono::milliseconds window,
                  std::function<void()> onEarlyFailure);

} // namespace kvo::admin
