/*
 * Tells whether the program can open windows by forking a child that only constructs a
 * QGuiApplication. The child routes Qt's messages through childMessages, which keeps the last
 * warning and, on the fatal message, writes it to a pipe and exits with 1. whyNoWindows reads that
 * pipe until the child is gone, reaps it, and returns an empty string when the child exited with
 * 0, or a reason otherwise.
 */
#include "display_probe.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvo::editor {
namespace {

std::string env(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Set only in the child before the handler is installed; lastComplaint holds the latest warning or
// critical text.
int reportFd = -1;
QByteArray lastComplaint;

// Qt's last warning before it gives up says why ("could not connect to display :9"); its fatal
// text is advice for application developers.
void childMessages(QtMsgType type, const QMessageLogContext &, const QString &text) {
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    if (type != QtFatalMsg) {
        lastComplaint = text.toUtf8();
        return;
    }
    const QByteArray &why = lastComplaint.isEmpty() ? text.toUtf8() : lastComplaint;
    [[maybe_unused]] ssize_t n = write(reportFd, why.constData(), static_cast<size_t>(why.size()));
    _exit(1);
}

// In the child: make the application object and leave at once, without running the host's
// exit handlers.
[[noreturn]] void tryPlatform(int report) {
    reportFd = report;
    // Keeps whatever the child prints to stderr off the terminal.
    if (int devNull = open("/dev/null", O_WRONLY); devNull >= 0)
        dup2(devNull, STDERR_FILENO);
    qInstallMessageHandler(childMessages);
    static int argc = 1;
    static char name[] = "Kvo_edit";
    static char *argv[] = {name, nullptr};
    // Either returns (the platform started, exit 0) or ends in the fatal message, whose handler
    // exits 1.
    new QGuiApplication(argc, argv);
    _exit(0);
}

} // namespace

std::string whyNoWindows() {
    const std::string platform = env("QT_QPA_PLATFORM");
    const std::string display = env("DISPLAY");
    if (platform.empty() && display.empty() && env("WAYLAND_DISPLAY").empty())
        return "no display (none of DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM is set)";

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return {}; // cannot ask; the application object will tell
    const pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return {};
    }
    if (child == 0) {
        close(pipeFds[0]);
        tryPlatform(pipeFds[1]);
    }
    // Closing the parent's write end lets read return 0 once the child exits.
    close(pipeFds[1]);
    std::string complaint;
    char buf[512];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        // Text past 2048 bytes is still read but dropped, so the child never blocks on a full
        // pipe.
        if (n > 0 && complaint.size() < 2048)
            complaint.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Empty also follows pipe or fork failure: nothing found to report.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};

    std::string why = platform.empty() ? "the display \"" + display + "\" cannot be used"
                                       : "the platform \"" + platform + "\" cannot be started";
    if (!complaint.empty())
        why += " (" + complaint + ")";
    return why;
}

} // namespace kvo::editor
