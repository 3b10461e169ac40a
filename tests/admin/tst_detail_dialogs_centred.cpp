// The two call detail dialogs open centred on the office screen (1280 x 900), over the maximised
// main window, with their layout's real size.
#include "tfedial.h"
#include "tfpodrob.h"

#include "admin_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace kvo::admin;

// Each case builds one detail dialog as a child of the maximised window, runs it modally through
// shownFrame, and requires the frame's centre to lie within one pixel of the centre of the primary
// screen's available area.
class DetailDialogsCentredTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void tarifficationDetailIsCentred();
    void callRecordDetailIsCentred();

private:
    // Runs the dialog modally; returns where its frame stood once shown.
    QRect shownFrame(QDialog &d, const std::function<void()> &exec, const QString &shot);

    std::unique_ptr<QWidget> main_;
};

// The parent must be exposed before any dialog opens, so that the dialogs centre against a window
// that already has its maximised geometry.
void DetailDialogsCentredTest::initTestCase() {
    kvo::admintest::pinRussianLocale();
    main_ = std::make_unique<QWidget>();
    main_->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(main_.get()));
}

void DetailDialogsCentredTest::cleanupTestCase() {
    main_.reset();
}

// The zero-delay timer can only fire once an event loop runs, which here is exec's modal loop, so
// the lambda runs while the dialog is up. It records the frame, saves a screenshot and closes the
// dialog, which ends exec. If the dialog is never exposed, frame stays a default QRect and the
// centre check fails.
QRect DetailDialogsCentredTest::shownFrame(QDialog &d, const std::function<void()> &exec,
                                           const QString &shot) {
    QRect frame;
    QTimer::singleShot(0, &d, [&] {
        if (QTest::qWaitForWindowExposed(&d))
            frame = d.frameGeometry();
        d.grab().save(kvo::admintest::screenshotPath(shot));
        d.close();
    });
    // Blocks until the timer's close ends the modal loop; only then is frame filled.
    exec();
    return frame;
}

void DetailDialogsCentredTest::tarifficationDetailIsCentred() {
    auto *d = new TFpodrob(main_.get()); // frees itself on close
    CallRow row;
    row.co = "01";
    row.date = "10.05.2024";
    row.time = "10:00:00";
    row.dial = "84957654321";
    row.duration = "00:02:30";
    row.priced = true;
    row.cost = "4,83 ₽";
    row.zone = "Москва";
    row.info = "смирнова а. в. москва, тверская, 7, 12";
    // Filled before exec so the dialog is laid out with real content when it is shown and centred.
    d->fill(row, "Городской оператор", "минус 5 сек.");
    const QRect frame = shownFrame(
        *d, [&] { d->exec(); }, "tariffication_detail_centred");
    // With an available area of 0,0 1280x900, QRect::center gives (639,449). The one-pixel
    // tolerance allows for integer halving of an odd width or height.
    const QPoint centre = QApplication::primaryScreen()->availableGeometry().center();
    QVERIFY2(qAbs(frame.center().y() - centre.y()) <= 1 &&
                 qAbs(frame.center().x() - centre.x()) <= 1,
             qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                            .arg(frame.x())
                            .arg(frame.y())
                            .arg(frame.width())
                            .arg(frame.height())));
}

void DetailDialogsCentredTest::callRecordDetailIsCentred() {
    auto *d = new TFeDial(main_.get()); // frees itself on close
    d->fill("10.05.2024", "10:00:00", "101", "Бухгалтерия", "1112233", "00:03:20", "02", "");
    const QRect frame = shownFrame(
        *d, [&] { d->exec(); }, "call_record_detail_centred");
    const QPoint centre = QApplication::primaryScreen()->availableGeometry().center();
    QVERIFY2(qAbs(frame.center().y() - centre.y()) <= 1 &&
                 qAbs(frame.center().x() - centre.x()) <= 1,
             qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                            .arg(frame.x())
                            .arg(frame.y())
                            .arg(frame.width())
                            .arg(frame.height())));
}

QTEST_MAIN(DetailDialogsCentredTest)
#include "tst_detail_dialogs_centred.moc"
