#pragma once
// The terminal's one window: five setting lists, the received lines, the status line and the
// buttons, with the source it reads (a serial port or a network connection) and the tray icon it
// hides to.
#include "capture_source.h"
#include "line_assembler.h"
#include "source_lock.h"
#include "table_keeper.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <map>
#include <memory>

namespace kvo::alerts {
class Watcher;
}

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSocketNotifier;
class QSystemTrayIcon;

namespace kvo::term {

// The texts of the five lists, in the order of keys combo1 ... combo5.
const QStringList &settingItems(int list);
// The status text for a change of a network source.
QString statusForEvent(const SourceEvent &event);
// "Ошибка открытия порта" with the system's reason (an errno value) in the user's words.
QString openFailedStatus(int error);

class TermWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPollMs = 1000;
    // Lines stored in one go before the window takes its events again, and the most lines
    // waiting to be stored before the source is no longer read (the sender then waits in the
    // kernel's buffers).
    static constexpr int kStoreSliceMs = 40;
    static constexpr std::size_t kMaxQueued = 2000;
    // What has already arrived is read for at most this long when reading stops.
    static constexpr int kDrainMs = 3000;
    // A line the library could keep nowhere is tried again after this, doubling up to the last.
    static constexpr int kFirstHoldRetryMs = 500;
    static constexpr int kLastHoldRetryMs = 8000;

    TermWindow();
    ~TermWindow() override;

    // "auto" presses "Запись", "hide" presses "Свернуть" (either as the first or second word).
    void applyArguments(const QStringList &args);

    void pressRecord();   // "Запись"
    void pressStop();     // "Стоп"
    void pressHide();     // "Свернуть"
    void pressSettings(); // "Настройки"
    void pressAdmin();    // "Администр."
    // One polling tick: drains the source until 100 ms pass without a byte and stores every
    // line. While reading, the window does the same in slices between its events.
    void pollTick();
    // Brings the window back, as a click on the tray icon does.
    void restoreFromTray();

    bool portOpen() const { return portOpen_; }
    bool pollingActive() const { return timer_.isActive(); }
    QString statusText() const;
    QSystemTrayIcon *trayIcon() const { return tray_; }
    const LineAssembler &assembler() const { return source_.assembler(); }

signals:
    // After the shutdown work of a close: settings saved, port closed.
    void finished();

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void setStatus(const QString &text);
    void setReadingState(bool reading);
    // False when the line was kept nowhere and must be tried again.
    bool handleLine(const Line &line, bool shown);
    void onSourceEvent(const SourceEvent &event);
    // Reads what the source has and stores queued lines for at most budgetMs (-1: all).
    void pump(int budgetMs);
    void storeQueued(int budgetMs);
    // Watches the source's descriptors and its next deadline.
    void rearm();
    void updateSerialLists();
    void shutdown();
    // Whether the tray icon is there to bring a hidden window back.
    bool trayUsable();

    QListWidget *list_ = nullptr;
    QLabel *status_ = nullptr;
    QComboBox *combos_[5] = {};
    QPushButton *record_ = nullptr;
    QPushButton *stop_ = nullptr;
    QPushButton *hide_ = nullptr;
    QPushButton *settings_ = nullptr;
    QPushButton *admin_ = nullptr;
    QSystemTrayIcon *tray_ = nullptr;

    CaptureSource source_;
    SourceLock lock_;
    TableKeeper keeper_;
    // The call-watch rules, read again at each start of reading.
    std::unique_ptr<kvo::alerts::Watcher> watcher_;
    bool portOpen_ = false;
    QTimer timer_;
    QTimer wake_; // the source's next deadline, or more queued lines
    std::map<std::pair<int, short>, QSocketNotifier *> notifiers_;
    // Received lines and, in their place among them, the status of a change of the source, so
    // that the status line never runs ahead of the lines stored.
    struct Pending {
        Line line;
        QString status;
        bool shown = false; // in the list already (a line held for another try)
    };
    std::deque<Pending> queue_;
    // While a line waits for another try: reading is paused until then.
    bool holding_ = false;
    int holdRetryMs_ = kFirstHoldRetryMs;
    QElapsedTimer holdClock_;
    qint64 holdUntilMs_ = 0;
    bool storing_ = false;
    bool shutDown_ = false;
};

} // namespace kvo::term
