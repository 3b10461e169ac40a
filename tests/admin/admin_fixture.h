#pragma once
// A fresh program directory (made by the installer when it is built) and an answerer for the
// message windows, so that no test waits for a person.
#include "database.h"
#include "program_state.h"
#include "russian_text.h"
#include "schema.h"
#include "tfinfo.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <system_error>
#include <utility>

namespace kvo::admintest {

#ifdef KVO_INSTALL
namespace detail {

// The installer runs once per test program, into this directory; every ProgramDir is a copy.
// Returns an empty path when the installer failed.
inline QString installedTemplate() {
    static QTemporaryDir dir;
    static const bool ok = [] {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("KVO_PROGRAM_DIR"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KVO_INSTALL), {dir.path()});
        const bool done =
            p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!done)
            qWarning("kvo-install failed: %s", p.readAllStandardError().constData());
        return dir.isValid() && done;
    }();
    return ok ? dir.path() : QString();
}

// Programs and libraries: the files with an execute bit.
inline bool isProgram(const std::filesystem::file_status &st) {
    using std::filesystem::perms;
    return std::filesystem::is_regular_file(st) &&
           (st.permissions() & perms::owner_exec) != perms::none;
}

// False where the file system cannot link (the caller copies then).
inline bool hardLinked(const std::filesystem::path &from, const std::filesystem::path &to) {
    std::error_code ec;
    std::filesystem::create_hard_link(from, to, ec);
    return !ec;
}

// Copies the tree below from into the existing directory to, every entry with its mode. The
// programs and libraries are hard links instead: copying their 170 MB took more time than the
// tests, and no test writes one in place (removing one removes only the test's own name).
inline bool copyTree(const QString &from, const QString &to) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path src(QFile::encodeName(from).toStdString()),
        dst(QFile::encodeName(to).toStdString());
    for (auto it = fs::recursive_directory_iterator(src, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path target = dst / fs::relative(it->path(), src, ec);
        if (ec)
            break;
        const fs::file_status st = it->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_symlink(st)) {
            fs::copy_symlink(it->path(), target, ec);
        } else if (fs::is_directory(st)) {
            fs::create_directory(target, ec);
            if (!ec)
                fs::permissions(target, st.permissions(), ec);
        } else if (!(isProgram(st) && hardLinked(it->path(), target))) {
            fs::copy_file(it->path(), target, ec);
            if (!ec)
                fs::permissions(target, st.permissions(), ec);
        }
        if (ec) {
            qWarning("Cannot copy %s: %s", it->path().c_str(), ec.message().c_str());
            return false;
        }
    }
    return !ec;
}

} // namespace detail
#endif

class ProgramDir {
public:
    ProgramDir() {
        path_ = dir_.path() + QLatin1Char('/');
#ifdef KVO_INSTALL
        // A copy of one installation: the same files as running the installer here, in a
        // fraction of its time.
        const QString installed = detail::installedTemplate();
        ok_ = dir_.isValid() && !installed.isEmpty() && detail::copyTree(installed, dir_.path());
#else
        QDir(path_).mkpath(QStringLiteral("Base"));
        QDir(path_).mkpath(QStringLiteral("Temp"));
        kvo::Database db((path_ + QStringLiteral("Base")).toStdString());
        kvo::createInstallationTables(db);
        QFile ini(path_ + QStringLiteral("Kvo_main.ini"));
        ok_ = ini.open(QIODevice::WriteOnly) && ini.write("[MAIN]\r\nActive=DIAL\r\n") > 0;
#endif
        qputenv("KVO_PROGRAM_DIR", path_.toLocal8Bit());
        admin::initProgramState();
    }
    bool ok() const {
        return ok_;
    }
    QString path() const {
        return path_;
    }
    QString base() const {
        return path_ + QStringLiteral("Base/");
    }
    QString file(const QString &rel) const {
        return path_ + rel;
    }
    // Statements run on a connection of their own, as another program would.
    void exec(const QString &sql) const {
        kvo::Database db(base().toStdString());
        // The administrator's own text rules: the city directory's address index needs them.
        kvo::installRussianTextRules(db);
        db.exec(sql.toStdString());
    }
    QString value(const QString &sql) const {
        kvo::Database db(base().toStdString());
        return QString::fromStdString(db.queryValue(sql.toStdString()));
    }
    QByteArray errorLog() const {
        QFile f(file(QStringLiteral("Temp/Error.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir dir_;
    QString path_;
    bool ok_ = false;
};

// Message windows shown while no InfoAnswerer is installed. Each is recorded and closed at
// once, so a test that meets an unexpected modal window fails in cleanup() instead of waiting
// for a person until the time-out.
inline QStringList &unexpectedInfos() {
    static QStringList list;
    return list;
}

inline void installDefaultAnswerer() {
    admin::TFinfo::testHook = [](admin::TFinfo &w) {
        unexpectedInfos() << w.Lcaption->text() + QStringLiteral(": ") + w.Ltext->text();
        w.close();
    };
}

// For init() and cleanup(): the messages nobody expected since the last call.
inline QStringList takeUnexpectedInfos() {
    return std::exchange(unexpectedInfos(), {});
}

// Records every message window and answers questions with yes or no.
struct InfoAnswerer {
    struct Shown {
        QString caption, text;
        int mode;
    };
    QList<Shown> shown;
    bool sayYes = true;
    std::function<void(admin::TFinfo &)> previous = admin::TFinfo::testHook;

    InfoAnswerer() {
        admin::TFinfo::testHook = [this](admin::TFinfo &w) {
            shown.append({w.Lcaption->text(), w.Ltext->text(), w.mode()});
            if (w.mode() == admin::InfoQuestion)
                (sayYes ? w.BYes : w.BNo)->click();
            else if (w.mode() != admin::InfoProgress)
                w.BOk->click();
        };
    }
    ~InfoAnswerer() { admin::TFinfo::testHook = previous; }
    QStringList texts() const {
        QStringList r;
        for (const auto &s : shown)
            r << s.text;
        return r;
    }
};

inline void pinRussianLocale() {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

inline QString screenshotPath(const QString &name) {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    return QStringLiteral(SCREENSHOT_DIR) + QLatin1Char('/') + name + QStringLiteral(".png");
}

} // namespace kvo::admintest
