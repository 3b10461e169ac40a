/*
 * Starts a program found on the PATH in a session of its own, then watches its end from the Qt
 * event loop. startWatched builds argv from the program's full path and its arguments and spawns
 * the program directly. It then leaves a ChildWatch, owned by the application object, to poll
 * waitpid. The watch stops and deletes itself once the child is collected. It calls onEarlyFailure
 * only if the child failed within the window after its start.
 */
#include "watched_start.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTimer>

#include <spawn.h>
#include <sys/wait.h>
#include <vector>

// Passed to posix_spawn so the child gets this process's environment.
extern char **environ;

namespace kvo::admin {

namespace {

// Collects one child's end: every 100 ms while its start is recent, then once a second.
class ChildWatch : public QObject {
public:
    // Parented to the application instance rather than the caller, so the watch outlives whatever
    // started the program.
    ChildWatch(pid_t pid, std::chrono::milliseconds window, std::function<void()> onEarlyFailure)
        : QObject(QCoreApplication::instance()), pid_(pid), window_(window),
          onEarlyFailure_(std::move(onEarlyFailure)) {
        setObjectName(QStringLiteral("kvoChildWatch"));
        started_.start();
        connect(&timer_, &QTimer::timeout, this, &ChildWatch::poll);
        timer_.start(100);
    }

private:
    void poll() {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        const bool early = started_.elapsed() <= window_.count();
        if (r == 0) {
            // After the window passes, polling slows from 100 ms to once a second, and the
            // interval is set only once.
            if (!early && timer_.interval() < 1000)
                timer_.setInterval(1000);
            return;
        }
        timer_.stop();
        deleteLater();
        // A waitpid error (r < 0) counts as failed but fails the r == pid_ test. It only ends the
        // watch and never calls onEarlyFailure.
        const bool failed = r < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        if (r == pid_ && failed && early && onEarlyFailure_)
            onEarlyFailure_();
    }

    pid_t pid_;
    std::chrono::milliseconds window_;
    std::function<void()> onEarlyFailure_;
    QElapsedTimer started_;
    QTimer timer_;
};

} // namespace

bool startWatched(const QString &program, const QStringList &args, std::chrono::milliseconds window,
                  std::function<void()> onEarlyFailure) {
    const QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty())
        return false;
    // bytes holds each argument's encoded text so the char pointers in argv stay valid through
    // posix_spawn. bytes is not resized after the pointers are taken.
    std::vector<QByteArray> bytes{found.toLocal8Bit()};
    for (const QString &a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    // A session of its own, as a program started from the desktop: closing the terminal this
    // program was started from does not end it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // argv[0] is the full path findExecutable returned, so posix_spawn needs no PATH search.
    const int failed = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (failed != 0)
        return false;
    // The watch owns itself: deleteLater in poll frees it once the child is collected.
    new ChildWatch(pid, window, std::move(onEarlyFailure));
    return true;
}

} // namespace kvo::admin
