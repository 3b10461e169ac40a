#pragma once
// Memory figures of the running benchmark, from /proc/self/status.
#include <QByteArray>
#include <QFile>

// A "Vm…:" line's value in KB ("VmRSS:" now, "VmHWM:" the peak); -1 when unreadable.
inline long statusKb(const char *key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(static_cast<int>(qstrlen(key))).trimmed().split(' ').first().toLong();
    return -1;
}
