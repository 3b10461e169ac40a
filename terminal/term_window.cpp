/*
 * Main terminal window. Five lists choose the line settings and the port item. Запись locks and
 * starts the chosen source, and Стоп drains it, stores what arrived, then closes it. Lines from
 * the source and the statuses of events behind them share queue_, so statuses show in order with
 * the lines. storeQueued hands lines to the capture library within a time budget. rearm() keeps a
 * socket notifier for each descriptor the source wants and a single-shot wake_ timer, and both run
 * pump(). A line the library can keep nowhere pauses reading, and that line is retried with a
 * doubling delay.
 */
#include "term_window.h"

#include "alert_pricing.h" // alerts
#include "capture_link.h"
#include "codec.h"
#include "ini_file.h"
#include "paths.h"
#include "source_address.h"
#include "watcher.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kvo::term {
namespace {

// Setting keys under which each list's index is saved and loaded, in combos_ order; entry 4
// belongs to the port list.
const char *const kKeys[5] = {"combo1", "combo2", "combo3", "combo4", "combo5"};

// Line texts arrive as cp1251 bytes and are converted through UTF-8 for display.
QString fromCp1251(const std::string &s) {
    return QString::fromStdString(cp1251ToUtf8(s));
}

// The small picture at the top left.
QPixmap pictureBmp1() {
    QPixmap pm(52, 18);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 0, 18);
    g.setColorAt(0, QColor(40, 70, 160));
    g.setColorAt(1, QColor(10, 25, 90));
    p.fillRect(pm.rect(), g);
    QFont f(QStringLiteral("Sans Serif"));
    f.setPixelSize(13);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("KVO"));
    return pm;
}

// Drawn at run time, so the window and tray icons need no image file.
QIcon programIcon() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(20, 45, 130));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    QFont f(QStringLiteral("Sans Serif"));
    f.setPixelSize(20);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("K"));
    return QIcon(pm);
}

} // namespace

// Lists 0 to 3 hold the baud, data bit, parity and stop bit items, and list 4 holds the ports.
// Item positions must match the index tables of setBaud, setDataBits, setParity and setStopBits
// and the port indexes of deviceForPort, because current indexes are passed on unchanged. list
// must be 0 to 4.
const QStringList &settingItems(int list) {
    static const QStringList items[5] = {
        {QStringLiteral("19200 бит/сек"), QStringLiteral("  9600 бит/сек"),
         QStringLiteral("  4800 бит/сек"), QStringLiteral("  2400 бит/сек")},
        {QStringLiteral(" 4 бит"), QStringLiteral(" 5 бит"), QStringLiteral(" 6 бит"),
         QStringLiteral(" 7 бит"), QStringLiteral(" 8 бит")},
        {QStringLiteral(" Нет"), QStringLiteral(" Нечет"), QStringLiteral(" Чет"),
         QStringLiteral(" Маркер"), QStringLiteral(" Пробел")},
        {QStringLiteral(" 1 стоп.бит"), QStringLiteral(" 1.5 стоп.бит"),
         QStringLiteral(" 2 стоп.бит")},
        {QStringLiteral(" Порт COM1"), QStringLiteral(" Порт COM2"), QStringLiteral(" Порт COM3"),
         QStringLiteral(" Порт COM4")},
    };
    return items[list];
}

QString statusForEvent(const SourceEvent &e) {
    using K = SourceEvent::Kind;
    const QString detail = QString::fromStdString(e.detail);
    // The retry suffix appears only when the event carries a positive delay.
    const QString retry =
        e.retrySeconds > 0 ? QStringLiteral("; повтор через %1 с").arg(e.retrySeconds) : QString();
    switch (e.kind) {
    case K::Opened:
        return QStringLiteral("Порт открыт: установка соединения");
    case K::OpenFailed:
        return QStringLiteral("Ошибка открытия порта: ") + detail + retry;
    case K::DeviceLost:
        return QStringLiteral("Порт потерян: ") + detail + retry;
    case K::Connecting:
        return QStringLiteral("Соединение с ") + detail + QStringLiteral("…");
    case K::Connected:
    case K::Accepted:
        return QStringLiteral("Соединение установлено: ") + detail;
    case K::UnknownHost:
        return QStringLiteral("Неизвестный узел: ") + detail + retry;
    case K::Refused:
        return QStringLiteral("Соединение отвергнуто: ") + detail + retry;
    case K::Unreachable:
        return QStringLiteral("Узел недоступен: ") + detail + retry;
    case K::TimedOut:
        return QStringLiteral("Нет ответа: ") + detail + retry;
    case K::ConnectFailed:
        return QStringLiteral("Ошибка соединения: ") + detail + retry;
    case K::Listening:
        return QStringLiteral("Ожидание соединения на ") + detail;
    case K::AddressInUse:
        return QStringLiteral("Адрес занят другой программой: ") + detail + retry;
    case K::ListenFailed:
        return QStringLiteral("Ошибка ожидания соединения: ") + detail + retry;
    case K::Rejected:
        return QStringLiteral("Соединение отклонено: ") + detail;
    case K::Dropped:
        // A drop with no retry delay falls back to waiting for the exchange to connect again.
        return QStringLiteral("Соединение разорвано") +
               (e.retrySeconds > 0 ? retry : QStringLiteral("; ожидание нового соединения"));
    }
    // Reached only for a kind not listed in the switch.
    return detail;
}

// EBUSY covers both a port held elsewhere and a source lock held by another program. Codes not
// listed use strerror, decoded in the local encoding.
QString openFailedStatus(int error) {
    QString why;
    switch (error) {
    case EACCES:
    case EPERM:
        why = QStringLiteral("нет прав доступа");
        break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        why = QStringLiteral("нет такого устройства");
        break;
    case EBUSY:
        why = QStringLiteral("порт занят");
        break;
    case ENOTTY:
        why = QStringLiteral("это не последовательный порт");
        break;
    default:
        why = QString::fromLocal8Bit(std::strerror(error));
        break;
    }
    return QStringLiteral("Ошибка открытия порта: ") + why;
}

TermWindow::TermWindow()
    : source_(
          [this](Line line) {
              // An empty status marks the entry as a line. Reading pauses once kMaxQueued entries
              // wait, and storeQueued resumes it at half that.
              queue_.push_back({std::move(line), QString()});
              if (queue_.size() >= kMaxQueued)
                  source_.setPaused(true);
          },
          [this](const SourceEvent &e) { onSourceEvent(e); }) {
    setObjectName(QStringLiteral("MForm"));
    setWindowTitle(QStringLiteral("KVO Терминал 3.9"));
    setWindowIcon(programIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setAutoFillBackground(true);
    setPalette(QApplication::palette());
    // Client area of the 780 x 258 outer frame.
    setFixedSize(774, 228);
    // Centres the 780-wide frame, half of which is 390, and places it 2 pixels below the top of
    // the screen.
    if (QScreen *screen = QApplication::primaryScreen())
        move(screen->geometry().width() / 2 - 390, 2);

    // Stand-ins for the stock fixed and variable system fonts, sized so that the list shows its
    // twelve lines and the list texts fit their boxes.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(11);
    QFont variable(QStringLiteral("Liberation Sans"));
    variable.setStyleHint(QFont::SansSerif);
    variable.setPixelSize(12);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("list11"));
    list_->setFont(fixed);
    list_->setSortingEnabled(false);
    list_->setFrameShape(QFrame::StyledPanel);
    list_->setFrameShadow(QFrame::Sunken);
    // Stated as 180 high, which reaches under the button strip; a list box there shows whole
    // rows only, so it stops above the frame as it does there.
    list_->setGeometry(2, 31, 769, 160);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status34"));
    status_->setFont(variable);
    status_->setGeometry(205, 202, 380, 16);

    // Same order as kKeys: the four line-setting lists from left to right, then the port list at x
    // 65, right of the picture.
    const QRect comboGeometry[5] = {
        {200, 6, 105, 22}, {310, 6, 75, 22}, {390, 6, 75, 22}, {470, 6, 105, 22}, {65, 6, 95, 22}};
    for (int i = 0; i < 5; ++i) {
        auto *c = new QComboBox(this);
        c->setObjectName(QString::fromLatin1(kKeys[i]));
        c->setFont(variable);
        c->setGeometry(comboGeometry[i]);
        combos_[i] = c;
    }

    auto makeButton = [&](const QString &text, const char *name, QRect r) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFont(variable);
        b->setGeometry(r);
        // Without auto-default, Enter does not press the focused button.
        b->setAutoDefault(false);
        return b;
    };
    record_ = makeButton(QStringLiteral("Запись"), "button51", {4, 196, 90, 26});
    stop_ = makeButton(QStringLiteral("Стоп"), "button52", {94, 196, 90, 26});
    hide_ = makeButton(QStringLiteral("Свернуть"), "button53", {680, 4, 90, 26});
    settings_ = makeButton(QStringLiteral("Настройки"), "button54", {589, 196, 90, 26});
    admin_ = makeButton(QStringLiteral("Администр."), "button55", {679, 196, 90, 26});
    // Only reading enables Stop; setReadingState keeps the two buttons opposite.
    stop_->setEnabled(false);
    connect(record_, &QPushButton::clicked, this, &TermWindow::pressRecord);
    connect(stop_, &QPushButton::clicked, this, &TermWindow::pressStop);
    connect(hide_, &QPushButton::clicked, this, &TermWindow::pressHide);
    connect(settings_, &QPushButton::clicked, this, &TermWindow::pressSettings);
    connect(admin_, &QPushButton::clicked, this, &TermWindow::pressAdmin);

    auto *picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("picture77"));
    picture->setPixmap(pictureBmp1());
    picture->setGeometry(7, 7, 52, 18);

    for (int i = 0; i < 5; ++i) {
        combos_[i]->addItems(settingItems(i));
        // A port item whose device key names a network source shows that source.
        bool network = false;
        // The i == 4 condition limits this loop to the port list.
        for (int item = 0; i == 4 && item < 4; ++item) {
            SourceAddress src = parseSource(deviceForPort(item));
            if (src.isNetwork()) {
                const QString text = QString::fromStdString(src.text());
                combos_[4]->setItemText(item, QLatin1Char(' ') + text);
                combos_[4]->setItemData(item, text, Qt::ToolTipRole);
                network = true;
            }
        }
        // An address needs more room than "Порт COM1": the gap before the baud list is taken.
        if (network)
            combos_[4]->setFixedWidth(133);
        // Without the library every list starts at its first item.
        int index = callLoadFromIniFile(kKeys[i]).value_or(0);
        // A saved index outside the list, such as 6 for four items, leaves no selection (-1). For
        // the port list, deviceForPort(-1) is then empty, so Запись reports an open error. For a
        // setting list, -1 leaves the device's own value.
        combos_[i]->setCurrentIndex(index >= 0 && index < combos_[i]->count() ? index : -1);
    }

    tray_ = new QSystemTrayIcon(windowIcon(), this);
    tray_->setToolTip(QStringLiteral("KVO Терминал 3.9"));
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Both a click and a context click restore the window; the icon has no menu.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
                    restoreFromTray();
            });
    if (QSystemTrayIcon::isSystemTrayAvailable())
        tray_->show();

    // The popup gets as wide as its longest item plus 8 pixels, so network addresses are not cut
    // even when the box is narrow.
    combos_[4]->view()->setMinimumWidth(combos_[4]->view()->sizeHintForColumn(0) + 8);
    connect(combos_[4], &QComboBox::currentIndexChanged, this, &TermWindow::updateSerialLists);
    updateSerialLists();

    timer_.setInterval(kPollMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // A serial source always shows the receiving status. A network source shows it only while
        // reading, so a connecting or listening status stays visible until then.
        if (source_.source().kind == SourceAddress::Kind::Serial || source_.reading())
            setStatus(QStringLiteral("Прием данных >>>"));
        pump(kStoreSliceMs);
    });
    // wake_ is re-aimed by every rearm() and fires at most once per arming.
    wake_.setSingleShot(true);
    connect(&wake_, &QTimer::timeout, this, [this] { pump(kStoreSliceMs); });
}

TermWindow::~TermWindow() {
    shutdown();
}

void TermWindow::applyArguments(const QStringList &args) {
    auto has = [&](const QString &word) {
        // Only the first two arguments count, and "auto" acts before "hide", so "auto hide" starts
        // reading and then hides.
        return (args.size() > 0 && args[0] == word) || (args.size() > 1 && args[1] == word);
    };
    if (has(QStringLiteral("auto")))
        record_->click();
    if (has(QStringLiteral("hide")))
        hide_->click();
}

QString TermWindow::statusText() const {
    return status_->text();
}

void TermWindow::setStatus(const QString &text) {
    status_->setText(text);
    // With KVO_TERM_TRACE set, every status also goes to stderr: a terminal that runs hidden or
    // off screen can then be watched by a script.
    static const bool trace = qEnvironmentVariableIsSet("KVO_TERM_TRACE");
    if (trace)
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

void TermWindow::setReadingState(bool reading) {
    for (auto *c : combos_)
        c->setEnabled(!reading);
    record_->setEnabled(!reading);
    settings_->setEnabled(!reading);
    stop_->setEnabled(reading);
    // After reading ends, updateSerialLists disables the line lists again when the chosen port
    // names a network source.
    if (!reading)
        updateSerialLists();
}

// Line settings mean nothing to a network source.
void TermWindow::updateSerialLists() {
    // An index of -1 gives an empty device text, which is Invalid and not network, so the lists
    // stay enabled.
    const bool network = parseSource(deviceForPort(combos_[4]->currentIndex())).isNetwork();
    for (int i = 0; i < 4; ++i)
        combos_[i]->setEnabled(!portOpen_ && !network);
}

// Order: parse, lock, allow list, start. Each failure after the lock is taken releases it, so a
// failed start never leaves the source locked.
void TermWindow::pressRecord() {
    if (portOpen_)
        return;
    const std::string text = deviceForPort(combos_[4]->currentIndex());
    const SourceAddress src = parseSource(text);
    if (src.kind == SourceAddress::Kind::Invalid) {
        // parseSource yields Invalid without "://" only for empty text, meaning no device is
        // configured.
        setStatus(text.find("://") == std::string::npos
                      ? QStringLiteral("Ошибка открытия порта")
                      : QStringLiteral("Неверный адрес источника: ") +
                            QString::fromStdString(text));
        return;
    }
    // kvo-capture or another terminal on the same source would store every line twice.
    if (!lock_.acquire(src)) {
        // For a serial device, a lock held elsewhere reads the same as a busy port.
        setStatus(src.isNetwork() ? QStringLiteral("Источник занят другой программой: ") +
                                        QString::fromStdString(src.text())
                                  : openFailedStatus(EBUSY));
        return;
    }
    std::vector<std::string> allowed;
    std::string badAllow;
    if (src.kind == SourceAddress::Kind::Listen &&
        !parseAllowedPeers(allowedPeersSetting(), &allowed, &badAllow)) {
        lock_.release();
        setStatus(QStringLiteral("Неверный список адресов allow: ") +
                  QString::fromStdString(badAllow));
        return;
    }
    source_.setAllowedPeers(allowed);
    LineSettings s{combos_[0]->currentIndex(), combos_[1]->currentIndex(),
                   combos_[2]->currentIndex(), combos_[3]->currentIndex()};
    // Clears any pause left over from the previous session before the new one starts.
    source_.setPaused(false);
    if (!source_.start(src, s, false)) {
        lock_.release();
        setStatus(openFailedStatus(source_.openError()));
        return;
    }
    // portOpen_ turns true only after a successful start; pump and pollTick do nothing until then.
    portOpen_ = true;
    keeper_.hold(programDir());
    // Each start makes a new watcher, replacing any earlier one; its messages go to stderr.
    watcher_ = std::make_unique<kvo::alerts::Watcher>(
        programDir(), [](kvo::alerts::LogLevel, const std::string &text) {
            std::fprintf(stderr, "Kvo_term: %s\n", text.c_str());
        });
    kvo::alerts::priceWhenNeeded(*watcher_, programDir(), [](auto, const std::string &text) {
        std::fprintf(stderr, "Kvo_term: %s\n", text.c_str());
    });
    timer_.start();
    setReadingState(true);
    rearm();
}

void TermWindow::pressStop() {
    // The timers stop first, so no pump runs between the drain and the close.
    timer_.stop();
    wake_.stop();
    // A serial driver drops unread input on the last close, and a socket closed with unread
    // bytes throws away what the exchange was told had arrived: take all of it in first.
    source_.drainQueued(kDrainMs);
    // A partial serial line is continued by the next opening; a connection's ends with it.
    source_.stop(source_.source().isNetwork());
    source_.setPaused(false);
    holding_ = false; // one more try for a held line, now
    // A budget of -1 stores the whole queue. A line that fails again stays queued, and shutdown
    // logs it.
    storeQueued(-1);
    // The lock is let go only after the source is stopped and its queue stored.
    lock_.release();
    keeper_.release();
    rearm();
    portOpen_ = false;
    setStatus(QStringLiteral("Порт закрыт"));
    setReadingState(false);
}

bool TermWindow::trayUsable() {
    if (!tray_ || !QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    // The desktop's tray may have come up after the terminal (both started with the session):
    // never hide the window behind an icon that was not shown.
    tray_->show();
    // show() is repeated on every use in case the tray appeared after the start.
    return true;
}

void TermWindow::pressHide() {
    // Without a tray a hidden window could never be brought back: minimise instead.
    if (trayUsable())
        hide();
    else
        showMinimized();
}

void TermWindow::restoreFromTray() {
    showNormal();
    raise();
    activateWindow();
}

void TermWindow::pressSettings() {
    callSetRecords();
}

void TermWindow::pressAdmin() {
    // KVO_view is started from the program directory and not waited for; its result is ignored.
    QProcess::startDetached(QString::fromStdString(programDir() + "KVO_view"), {});
}

void TermWindow::pollTick() {
    // Nothing happens while no source is open.
    if (!portOpen_)
        return;
    if (source_.source().kind == SourceAddress::Kind::Serial || source_.reading())
        setStatus(QStringLiteral("Прием данных >>>"));
    // While a line is held, the source is neither resumed nor serviced, so the exchange keeps
    // holding its lines back.
    if (!holding_) {
        source_.setPaused(false);
        source_.service();
        source_.drainWaiting(100);
    }
    storeQueued(-1);
    rearm();
}

void TermWindow::pump(int budgetMs) {
    // Skipped while storeQueued runs, so a notifier or timer firing during a store cannot start a
    // second one.
    if (!portOpen_ || storing_)
        return;
    source_.service();
    storeQueued(budgetMs);
    rearm();
}

void TermWindow::storeQueued(int budgetMs) {
    if (storing_)
        return;
    // A held line is not retried before its delay has run out; a budget of -1 means no time limit.
    if (holding_ && holdClock_.elapsed() < holdUntilMs_)
        return;
    storing_ = true;
    QElapsedTimer clock;
    clock.start();
    // At least one line per slice, so a slow store still moves on.
    while (!queue_.empty()) {
        Pending &next = queue_.front();
        // An entry with an empty status is a line; any other entry is a queued status.
        if (next.status.isEmpty()) {
            if (!handleLine(next.line, next.shown)) {
                // shown makes sure a retried line is added to the list only once.
                next.shown = true;
                // Kept nowhere (the disk is full, the database out of reach): reading pauses,
                // so the exchange holds the lines back, and this line is tried again.
                if (!holding_)
                    holdRetryMs_ = kFirstHoldRetryMs;
                else
                    holdRetryMs_ = std::min(holdRetryMs_ * 2, kLastHoldRetryMs);
                holding_ = true;
                holdClock_.start();
                holdUntilMs_ = holdRetryMs_;
                source_.setPaused(true);
                setStatus(QStringLiteral("Ошибка записи: строка не сохранена, повтор через %1 с")
                              .arg((holdRetryMs_ + 999) / 1000));
                std::fprintf(stderr, "Kvo_term: a line could not be kept anywhere: %s\n",
                             cp1251ToUtf8(next.line.text).c_str());
                break;
            }
            // A success ends the hold, so the next failure starts again from the first delay.
            holding_ = false;
        } else {
            setStatus(next.status);
        }
        // A line is popped only after it has been kept; a failure breaks out before this point.
        queue_.pop_front();
        // The budget is checked after each entry, so every call moves at least one.
        if (budgetMs >= 0 && clock.elapsed() >= budgetMs)
            break;
    }
    // Resuming at half of kMaxQueued, not at the pause mark, stops reading from flipping between
    // paused and running with every line.
    if (!holding_ && source_.paused() && queue_.size() <= kMaxQueued / 2)
        source_.setPaused(false);
    storing_ = false;
}

void TermWindow::rearm() {
    // Notifiers are keyed by descriptor and events; existing ones are reused, and only new keys
    // get a new notifier.
    std::vector<pollfd> wanted = portOpen_ ? source_.waitSet() : std::vector<pollfd>{};
    std::map<std::pair<int, short>, QSocketNotifier *> kept;
    for (const pollfd &p : wanted) {
        auto key = std::make_pair(p.fd, p.events);
        auto it = notifiers_.find(key);
        if (it != notifiers_.end()) {
            kept.insert(*it);
            notifiers_.erase(it);
            continue;
        }
        auto *n = new QSocketNotifier(
            p.fd, p.events == POLLOUT ? QSocketNotifier::Write : QSocketNotifier::Read, this);
        connect(n, &QSocketNotifier::activated, this, [this] { pump(kStoreSliceMs); });
        kept.emplace(key, n);
    }
    // A notifier may be the one whose signal runs now.
    for (auto &[key, n] : notifiers_) {
        // Disabled at once and deleted later, so an unwanted notifier cannot fire again, even from
        // its own signal that is running now.
        n->setEnabled(false);
        n->deleteLater();
    }
    notifiers_ = std::move(kept);
    const int timeout = source_.timeoutMs();
    // Order of the wake: first a held line's retry time, then queued entries right away (0 ms),
    // then the source's own timeout. A negative timeout means none, and wake_ stops.
    if (portOpen_ && holding_)
        wake_.start(static_cast<int>(std::max<qint64>(0, holdUntilMs_ - holdClock_.elapsed())));
    else if (portOpen_ && !queue_.empty())
        wake_.start(0);
    else if (portOpen_ && timeout >= 0)
        wake_.start(timeout);
    else
        wake_.stop();
}

void TermWindow::onSourceEvent(const SourceEvent &event) {
    // A status shows at once only when no line waits and no store runs; otherwise it is queued
    // behind the lines that came before it.
    if (queue_.empty() && !storing_)
        setStatus(statusForEvent(event));
    else
        queue_.push_back({Line(), statusForEvent(event)});
}

bool TermWindow::handleLine(const Line &line, bool shown) {
    // Only the first try adds the line to the list; trimLineList then removes rows through the two
    // callbacks.
    if (!shown) {
        list_->addItem(fromCp1251(line.text));
        trimLineList([this] { return list_->count(); },
                     [this](int i) { delete list_->takeItem(i); });
    }
    setStatus(QStringLiteral("Запись в базу данных <<>>"));
    // A piece of an overlong line is no call: cut at the bound, it would be stored short.
    const Kept kept = line.piece ? callAddToJournal(line.text) : callAddToDBIOutcome(line.text);
    // Called after every line, but follow checks the settings at most once a second.
    keeper_.follow(programDir());
    // The call is committed: the rules look at it now, and nothing they do reaches it.
    if (kept == Kept::CallTable && watcher_ && !watcher_->empty())
        watcher_->lineStored(line.text);
    // False only when the library reports that the line was kept nowhere.
    return kept != Kept::Nowhere;
}

void TermWindow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setPen(QPen(QColor(127, 127, 127), 1));
    // A grey outline around the button strip from y 193 to 223, then lighter 2-pixel lines inside
    // it.
    p.drawPolyline(QPolygon({{3, 193}, {769, 193}, {769, 223}, {3, 223}, {3, 193}}));
    p.setPen(QPen(QColor(204, 204, 204), 2));
    p.drawLine(4, 195, 769, 195);
    p.drawLine(4, 222, 768, 222);
}

void TermWindow::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // Deferred by singleShot(0), so the state change finishes before the window is unminimised and
    // hidden to the tray.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && trayUsable()) {
        // Minimising hides the window to the tray instead.
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            hide();
        });
    }
}

void TermWindow::closeEvent(QCloseEvent *event) {
    shutdown();
    event->accept();
    // finished is emitted only after shutdown has stored and logged everything.
    emit finished();
}

void TermWindow::shutdown() {
    // Both the destructor and closeEvent call this, and only the first call does anything.
    if (shutDown_)
        return;
    shutDown_ = true;
    delete tray_;
    tray_ = nullptr;
    // Indexes are saved while the lists still hold the session's choices, before pressStop
    // re-enables them.
    for (int i = 0; i < 5; ++i)
        callSaveToIniFile(kKeys[i], combos_[i]->currentIndex());
    if (portOpen_)
        pressStop();
    // The last trace of lines the library could keep nowhere, for the log of the session.
    for (const Pending &p : queue_)
        if (p.status.isEmpty())
            std::fprintf(stderr, "Kvo_term: line not kept: %s\n",
                         cp1251ToUtf8(p.line.text).c_str());
}

} // namespace kvo::term
