// The layout editor driven through its real dialogs, on a program directory made by the
// installer.
#include "database.h"
#include "field_preview.h"
#include "ini_file.h"
#include "tf_select.h"
#include "tf_set_records.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolTip>
#include <QtTest>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <memory>

using kvo::editor::Field;
using kvo::editor::TFSetRecords;

namespace {

// Answers the next modal window of type T once it is up.
template <class T> void whenModal(std::function<void(T *)> answer) {
    // The timer has no parent and polls every 20 ms. It must be started before the call that opens
    // the modal window, since that call returns only once the window closes, and the answer then
    // runs inside the modal's own event loop. Once it has answered, the timer deletes itself.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto *w = qobject_cast<T *>(QApplication::activeModalWidget()); w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            answer(w);
        }
    });
    timer->start();
}

// Field names in the order of the position and preview tables of the first test. Control names are
// built from them with the S and P prefixes.
const char *const kNames[7] = {"date", "time", "phone_in", "phone_out", "duration", "line", "cd"};

// The S1 sample of the installed default layout, Panasonic_KXTD.ini.
QString shippedSample() {
    return QStringLiteral("12/11/26 10:15AM   101 01 89161234567                    00:01'23   "
                          "         NA");
}

} // namespace

class EditorTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    QString prog_; // with a trailing "/"

    QString filters(const QString &name) const { return prog_ + QStringLiteral("Filters/") + name; }
    // Builds a new IniFile on each call, so every read sees what the editor has written by then.
    kvo::IniFile mainIni() const { return kvo::IniFile((prog_ + "Kvo_main.ini").toStdString()); }
    void writeLayout(const QString &name, const std::string &text) {
        std::ofstream(filters(name).toStdString(), std::ios::binary) << text;
    }
    // qFatal stops the whole run when a control is missing, instead of letting a null pointer
    // crash a later line.
    template <class T> static T *child(QWidget &w, const QString &name) {
        T *c = w.findChild<T *>(name);
        if (!c)
            qFatal("no control %s", qPrintable(name));
        return c;
    }
    // A field's preview is the text of its P label; "ошибка" there means the piece did not parse.
    static QString result(QWidget &w, const char *field) {
        return child<QLabel>(w, QStringLiteral("P") + QString::fromLatin1(field))->text();
    }
    // S<field>1 holds the 1-based start column and S<field>2 the length.
    static QPair<int, int> position(QWidget &w, const char *field) {
        const QString s = QStringLiteral("S") + QString::fromLatin1(field);
        return {child<QSpinBox>(w, s + "1")->value(), child<QSpinBox>(w, s + "2")->value()};
    }

private slots:
    // Runs before every test, so each one starts from a freshly installed directory.
    // KVO_PROGRAM_DIR is removed so that a value set in this process is not handed to the
    // installer.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("KVO_PROGRAM_DIR"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KVO_INSTALL), {dir_->path()});
        QVERIFY(p.waitForFinished(60000) && p.exitCode() == 0);
        prog_ = dir_->path() + QLatin1Char('/');
    }

    void opensTheActiveLayoutWithItsPreviews() {
        TFSetRecords dlg(prog_);
        dlg.show();
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Настройка фильтра"));
        QCOMPARE(dlg.size(), QSize(792, 502));
        auto *filter = child<QComboBox>(dlg, "CFilter");
        // The installer makes Panasonic_KXTD.ini the active layout.
        QCOMPARE(filter->currentText(), QStringLiteral("Panasonic_KXTD.ini"));
        QVERIFY(filter->findText(QStringLiteral("Panasonic_KXTD.ini")) >= 0);
        QCOMPARE(child<QLineEdit>(dlg, "EKvo")->text(), QStringLiteral("Panasonic KX-TD"));
        QVERIFY(child<QLineEdit>(dlg, "Einfo")->text().startsWith(QStringLiteral("Panasonic")));
        QCOMPARE(child<QLineEdit>(dlg, "ES1")->text(), shippedSample());
        QCOMPARE(child<QComboBox>(dlg, "Cdate_f")->count(), 12);
        QCOMPARE(child<QComboBox>(dlg, "Cdate_f")->itemText(11), QStringLiteral("yyyy.mm.dd"));

        // These are the shipped sample's columns: date at 1 for 8, time at 10 for 7, extension at
        // 20 for 3, and so on. The previews read 12/11/26 month first as 11.12.2026 and turn
        // 00:01'23 into 00:01:23.
        const QPair<int, int> positions[7] = {{1, 8},  {10, 7}, {20, 3}, {27, 25},
                                              {58, 8}, {24, 2}, {78, 2}};
        const QString previews[7] = {"11.12.2026", "10:15:00", "101", "89161234567",
                                     "00:01:23",   "01",       "NA"};
        for (int i = 0; i < 7; ++i) {
            QCOMPARE(position(dlg, kNames[i]), positions[i]);
            QCOMPARE(result(dlg, kNames[i]), previews[i]);
        }

        // Rulers and sample share one fixed-pitch font and left edge.
        auto *tens = child<QLabel>(dlg, "Panel1");
        auto *units = child<QLabel>(dlg, "Pvisual");
        auto *sample = child<QLineEdit>(dlg, "ES1");
        // The units ruler repeats 1 to 0 over 107 columns. The tens ruler puts 2 at index 19,
        // above column 20, and ends with the 10 of column 100.
        QCOMPARE(units->text().size(), 107);
        QVERIFY(units->text().startsWith(QStringLiteral("12345678901")));
        QCOMPARE(tens->text().indexOf(QLatin1Char('2')), 19);
        QVERIFY(tens->text().endsWith(QStringLiteral("         10")));
        QCOMPARE(QFontInfo(tens->font()).family(), QFontInfo(sample->font()).family());
        QVERIFY(QFontInfo(sample->font()).fixedPitch());
        sample->setCursorPosition(0);
        // The caret rectangle reaches 5 pixels left of the character it stands before.
        const int textX =
            sample->x() + sample->inputMethodQuery(Qt::ImCursorRectangle).toRect().x() + 5;
        QCOMPARE(tens->x() + tens->indent(), textX);
        QCOMPARE(units->x() + units->indent(), textX);

        // Saves a picture of the dialog into SCREENSHOT_DIR for inspection.
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        QVERIFY(dlg.grab().save(QStringLiteral(SCREENSHOT_DIR "/layout_editor.png")));
    }

    void markingFieldsOnTheSample() {
        TFSetRecords dlg(prog_);
        dlg.show();
        // The key and mouse events below need the window on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto *sample = child<QLineEdit>(dlg, "ES1");
        sample->setFocus();
        // Selects 7 characters from 0-based index 9. The key release makes the editor read the
        // selection, which Epos shows as a 1-based column and a length, 10(7).
        sample->setSelection(9, 7);
        QTest::keyRelease(sample, Qt::Key_Shift);
        QCOMPARE(child<QLineEdit>(dlg, "Epos")->text(), QStringLiteral("10(7)"));
        // The date button takes the selection as the date's position. 10:15AM is not a date, hence
        // the error preview.
        QTest::mouseClick(child<QPushButton>(dlg, "Bdate"), Qt::LeftButton);
        QCOMPARE(position(dlg, "date"), qMakePair(10, 7));
        QCOMPARE(result(dlg, "date"), QStringLiteral("ошибка"));
        child<QPushButton>(dlg, "Btime")->click();
        QCOMPARE(position(dlg, "time"), qMakePair(10, 7));
        QCOMPARE(result(dlg, "time"), QStringLiteral("10:15:00"));

        // Nothing selected: the caret's column and length 1.
        sample->setCursorPosition(19);
        QTest::keyRelease(sample, Qt::Key_Right);
        QCOMPARE(child<QLineEdit>(dlg, "Epos")->text(), QStringLiteral("20(0)"));
        child<QPushButton>(dlg, "Bphone_in")->click();
        // The caret alone shows length 0 in Epos, but the field button turns it into length 1.
        QCOMPARE(position(dlg, "phone_in"), qMakePair(20, 1));
        QCOMPARE(result(dlg, "phone_in"), QStringLiteral("1"));

        // A click on a result panel selects its field in the sample.
        QTest::mouseClick(child<QLabel>(dlg, "Pline"), Qt::LeftButton);
        // Pline covers column 24 for 2 characters, so the selection starts at index 23.
        QCOMPARE(sample->selectionStart(), 23);
        QCOMPARE(sample->selectedText(), QStringLiteral("01"));

        // Typed start values are brought into range when the box is left.
        auto *start = child<QSpinBox>(dlg, "Sline1");
        start->setFocus();
        start->selectAll();
        // 777 exceeds the box's maximum of 500 and is brought down when focus leaves. Column 500
        // lies past the sample, so the line preview is empty.
        QTest::keyClicks(start, "777");
        sample->setFocus();
        QCOMPARE(start->value(), 500);
        QCOMPARE(result(dlg, "line"), QString());
        // An emptied box counts as its lower bound.
        auto *length = child<QSpinBox>(dlg, "Stime2");
        length->setFocus();
        length->selectAll();
        QTest::keyClick(length, Qt::Key_Delete);
        sample->setFocus();
        QCOMPARE(length->value(), 1);
        QCOMPARE(length->text(), QStringLiteral("1"));
    }

    // Each row gives a layout file, the sample the editor then shows, and one field's expected
    // start and length. A missing or malformed position gives 1,1, except cd, which keeps 78,2
    // when absent. A start past 500 is clamped, a negative length becomes 1, and quotes around S1
    // are removed while the spaces inside them stay.
    void handEditedLayouts_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::newRow("length over the column") << QByteArray("[Filter]\r\nphone_out=27,30\r\n")
                                                << QString() << "phone_out" << 27 << 28;
        QTest::newRow("not two integers")
            << QByteArray("[Filter]\r\ndate=abc\r\n") << QString() << "date" << 1 << 1;
        QTest::newRow("empty position")
            << QByteArray("[Filter]\r\ntime=\r\n") << QString() << "time" << 1 << 1;
        QTest::newRow("only date: cd keeps its default")
            << QByteArray("[Filter]\r\ndate=1,8\r\n") << QString() << "cd" << 78 << 2;
        QTest::newRow("only date: others 1,1")
            << QByteArray("[Filter]\r\ndate=1,8\r\n") << QString() << "duration" << 1 << 1;
        QTest::newRow("S1 quoted") << QByteArray("[Strings]\r\nS1=\"  12 34 \"\r\n") << "  12 34 "
                                   << "date" << 1 << 1;
        QTest::newRow("S1 unquoted") << QByteArray("[Strings]\r\nS1=12 34\r\n") << "12 34"
                                     << "date" << 1 << 1;
        QTest::newRow("S1 quoted twice") << QByteArray("[Strings]\r\nS1=\"\"ab\"\"\r\n") << "ab"
                                         << "date" << 1 << 1;
        QTest::newRow("start beyond range")
            << QByteArray("[Filter]\r\nline=900,-3\r\n") << QString() << "line" << 500 << 1;
    }
    void handEditedLayouts() {
        QFETCH(QByteArray, file);
        QFETCH(QString, sample);
        QFETCH(QString, field);
        QFETCH(int, start);
        QFETCH(int, length);
        // Makes the layout active before the dialog reads it. The dialog is never shown, because
        // loading happens when it is built.
        writeLayout("Hand.ini", file.toStdString());
        mainIni().writeString("Terminal", "filter", "Hand.ini");
        TFSetRecords dlg(prog_);
        QCOMPARE(child<QLineEdit>(dlg, "ES1")->text(), sample);
        QCOMPARE(position(dlg, field.toLatin1().constData()), qMakePair(start, length));
    }

    // A sample wider than its box is shown from column 1, so the rulers still give the columns;
    // the caret waits there too.
    void longSampleStaysUnderTheRulers() {
        // This line is 156 characters, wider than the sample box.
        const QString line = QStringLiteral("01/15/24 10:15AM") + QString(140, QLatin1Char('x'));
        writeLayout("Long.ini", "[Strings]\r\nS1=\"" + line.toStdString() + "\"\r\n");
        mainIni().writeString("Terminal", "filter", "Long.ini");
        {
            kvo::Database db((prog_ + "Base").toStdString());
            // The journal row is the same line plus y, so picking it visibly changes the sample.
            db.exec("INSERT INTO BUFFER (SREAD) VALUES ('" + line.toStdString() + "y')");
        }
        TFSetRecords dlg(prog_);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto *sample = child<QLineEdit>(dlg, "ES1");
        auto *units = child<QLabel>(dlg, "Pvisual");
        // The first pass checks the layout's sample, the second the same after choosing the
        // journal row with Return.
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) {
                whenModal<kvo::editor::TFSelect>(
                    [](kvo::editor::TFSelect *p) { QTest::keyClick(p->grid(), Qt::Key_Return); });
                child<QPushButton>(dlg, "Bselect")->click();
                QCOMPARE(sample->text(), line + "y");
            }
            // The caret is still at column 1 with length 0 after the sample has been set.
            QCOMPARE(child<QLineEdit>(dlg, "Epos")->text(), QStringLiteral("1(0)"));
            const int caretX =
                sample->x() + sample->inputMethodQuery(Qt::ImCursorRectangle).toRect().x() + 5;
            QCOMPARE(caretX, units->x() + units->indent());
            // Nothing is selected, so the line button takes the caret's column 1 with length 1.
            child<QPushButton>(dlg, "Bline")->click();
            QCOMPARE(position(dlg, "line"), qMakePair(1, 1));
        }
    }

    void savingUnderANameWithoutExtension() {
        {
            TFSetRecords dlg(prog_);
            dlg.show();
            // A new layout starts with an empty sample and every field at 1,1.
            QTest::mouseClick(child<QPushButton>(dlg, "Bnew"), Qt::LeftButton);
            auto *filter = child<QComboBox>(dlg, "CFilter");
            QCOMPARE(filter->currentText(), QStringLiteral("New_filter.ini"));
            QCOMPARE(child<QLineEdit>(dlg, "ES1")->text(), QString());
            QCOMPARE(position(dlg, "cd"), qMakePair(1, 1));
            // A name without .ini is kept as given, so the saved file is Filters/MyPbx.
            filter->setEditText(QStringLiteral("MyPbx"));
            child<QLineEdit>(dlg, "ES1")->setText(QStringLiteral("  it's 01/02/24"));
            child<QLineEdit>(dlg, "EKvo")->setText(QStringLiteral("Моя АТС"));
            // Column 8 for 8 characters holds 01/02/24 in "  it's 01/02/24", which reads day first
            // as 01.02.2024.
            child<QSpinBox>(dlg, "Sdate1")->setValue(8);
            child<QSpinBox>(dlg, "Sdate2")->setValue(8);
            child<QComboBox>(dlg, "Cdate_f")->setEditText(QStringLiteral("dd/mm/yy"));
            QCOMPARE(result(dlg, "date"), QStringLiteral("01.02.2024"));
            child<QPushButton>(dlg, "Bsave")->click();
            // The dialog is destroyed at the end of this block, before the files are read.
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
        }
        QCOMPARE(mainIni().readString("Terminal", "filter", ""), std::string("MyPbx"));
        QFile f(filters("MyPbx"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The sample is written quoted, keeping its leading spaces and apostrophe, and ends in
        // CRLF.
        QVERIFY(bytes.contains("S1=\"  it's 01/02/24\"\r\n"));
        QVERIFY(bytes.contains("title=\xCC\xEE\xFF \xC0\xD2\xD1\r\n")); // Windows-1251
        // All seven positions are written as start,length, in this order.
        QVERIFY(bytes.contains("date=8,8\r\ntime=1,1\r\nphone_in=1,1\r\nphone_out=1,1\r\n"
                               "duration=1,1\r\nline=1,1\r\ncd=1,1\r\n"));
        QVERIFY(bytes.contains("date_f=dd/mm/yy"));

        // Active, and loaded again, but not among the listed layouts.
        TFSetRecords again(prog_);
        auto *filter = child<QComboBox>(again, "CFilter");
        QCOMPARE(filter->currentText(), QStringLiteral("MyPbx"));
        QCOMPARE(filter->findText(QStringLiteral("MyPbx")), -1);
        QCOMPARE(child<QLineEdit>(again, "ES1")->text(), QStringLiteral("  it's 01/02/24"));
        // Typing another name reloads at every keystroke: no such file clears the form.
        filter->setEditText(QStringLiteral("MyPb"));
        QCOMPARE(child<QLineEdit>(again, "ES1")->text(), QString());
        QCOMPARE(child<QLineEdit>(again, "EKvo")->text(), QString());
    }

    // A family that marks the direction in a column of its own: the row shows the code and
    // what it means, the number previews as it would be stored, and both keys are saved.
    void directionColumnShownEditedAndSaved() {
        {
            // Typing the name alone loads Samsung_OfficeServ.ini into the form.
            TFSetRecords dlg(prog_);
            dlg.show();
            auto *filter = child<QComboBox>(dlg, "CFilter");
            filter->setEditText(QStringLiteral("Samsung_OfficeServ.ini"));
            // In this layout, the direction code sits at column 44 for 2 characters, and the
            // incoming codes fill Edirection_in.
            QCOMPARE(position(dlg, "direction"), qMakePair(44, 2));
            auto *codes = child<QLineEdit>(dlg, "Edirection_in");
            QCOMPARE(codes->text(), QStringLiteral("I,IT,IA,A,DI,FI"));
            // The sample's code O is not in the list, so the call shows as outgoing and the number
            // is unchanged.
            QCOMPARE(result(dlg, "direction"), QStringLiteral("O - исходящий"));
            QCOMPARE(result(dlg, "phone_out"), QStringLiteral("84951234567"));

            // "o" after a comma and a space matches the code O, so the call turns incoming and the
            // number gains the In prefix.
            codes->setText(QStringLiteral("I, o"));
            QCOMPARE(result(dlg, "direction"), QStringLiteral("O - входящий"));
            QCOMPARE(result(dlg, "phone_out"), QStringLiteral("In84951234567"));
            // Moving the column off the code: outgoing again.
            child<QSpinBox>(dlg, "Sdirection1")->setValue(47);
            QCOMPARE(result(dlg, "phone_out"), QStringLiteral("84951234567"));
            child<QSpinBox>(dlg, "Sdirection1")->setValue(44);
            child<QPushButton>(dlg, "Bsave")->click();
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
        }
        const kvo::IniContents file =
            kvo::IniFile(filters(QStringLiteral("Samsung_OfficeServ.ini")).toStdString()).load();
        // The list is saved exactly as typed, spaces and case included.
        QCOMPARE(file.readString("Filter", "direction", ""), std::string("44,2"));
        QCOMPARE(file.readString("Filter", "direction_in", ""), std::string("I, o"));

        // A layout without the keys opens with an empty list: nothing counts as incoming.
        TFSetRecords dlg(prog_);
        child<QComboBox>(dlg, "CFilter")->setEditText(QStringLiteral("Panasonic_KXTD.ini"));
        QCOMPARE(child<QLineEdit>(dlg, "Edirection_in")->text(), QString());
        // Without incoming codes, the number previews with no prefix.
        QCOMPARE(result(dlg, "phone_out"), QStringLiteral("89161234567"));
    }

    // Tries two refused writes: a name that reaches out of Filters, and a save after Filters
    // itself was removed. Each must show a message naming the path and leave the dialog open.
    void aRefusedWriteKeepsTheEditorOpen() {
        TFSetRecords dlg(prog_);
        dlg.show();
        for (const QString &name : {QStringLiteral("../Escape.ini"), QStringLiteral("Gone.ini")}) {
            if (name == QStringLiteral("Gone.ini"))
                QVERIFY(QDir(prog_ + "Filters").removeRecursively());
            child<QComboBox>(dlg, "CFilter")->setEditText(name);
            QString shown;
            // Armed before the click, because the message box is modal and the click returns only
            // once it has closed.
            whenModal<QMessageBox>([&](QMessageBox *box) {
                shown = box->text();
                box->accept();
            });
            child<QPushButton>(dlg, "Bsave")->click();
            QVERIFY2(shown.contains(QStringLiteral("Filters/") + name), qPrintable(shown));
            QVERIFY(dlg.isVisible());
        }
        // Nothing was written beside Filters, and the active layout is still the installed one.
        QVERIFY(!QFile::exists(prog_ + "Escape.ini"));
        QCOMPARE(mainIni().readString("Terminal", "filter", ""), std::string("Panasonic_KXTD.ini"));
    }

    void sampleFromTheErrorJournal() {
        {
            kvo::Database db((prog_ + "Base").toStdString());
            // Adds two journal rows; the second is a call line whose extension contains the letter
            // O.
            db.exec("INSERT INTO BUFFER (SREAD) VALUES ('first line')");
            db.exec("INSERT INTO BUFFER (SREAD) VALUES ('12/11/26 10:15AM   1O1 call.s')");
        }
        kvo::editor::TFSelect picker(prog_ + "Base");
        QCOMPARE(picker.windowTitle(), QStringLiteral("Выбор строки из журнала ошибок"));
        // The grid holds one row per journal entry.
        QCOMPARE(picker.grid()->rowCount(), 2);
        QCOMPARE(picker.grid()->horizontalHeaderItem(0)->text(), QStringLiteral("Получено из АТС"));

        // Through the editor's "...": the second row, chosen with Enter.
        TFSetRecords dlg(prog_);
        dlg.show();
        // Row 1 is the second entry; Return picks the current row and closes the picker.
        whenModal<kvo::editor::TFSelect>([](kvo::editor::TFSelect *p) {
            p->grid()->setFocus();
            p->grid()->setCurrentCell(1, 0);
            QTest::keyClick(p->grid(), Qt::Key_Return);
        });
        child<QPushButton>(dlg, "Bselect")->click();
        QCOMPARE(child<QLineEdit>(dlg, "ES1")->text(),
                 QStringLiteral("12/11/26 10:15AM   1O1 call.s"));
        // Columns 10 to 16 of this line still hold 10:15AM, so the time preview parses.
        QCOMPARE(result(dlg, "time"), QStringLiteral("10:15:00"));

        // Cancelled, or with no journal at all: the sample stays.
        whenModal<kvo::editor::TFSelect>([](kvo::editor::TFSelect *p) { p->close(); });
        child<QPushButton>(dlg, "Bselect")->click();
        QCOMPARE(child<QLineEdit>(dlg, "ES1")->text(),
                 QStringLiteral("12/11/26 10:15AM   1O1 call.s"));
        // With BUFFER.DAT gone, the picker opens with an empty grid instead of failing.
        QVERIFY(QFile::remove(prog_ + "Base/BUFFER.DAT"));
        kvo::editor::TFSelect empty(prog_ + "Base");
        QCOMPARE(empty.grid()->rowCount(), 0);
    }

    // Each row previews one field cut from the whole sample over columns 1 to 500. Dates follow
    // the given order whatever the separator, a bare 5 reads as five minutes, and extensions lose
    // their spaces and leading zeros. Dashes, spaces and W drop out of a number, <incoming>
    // becomes In, and an apostrophe in cd becomes a dot.
    void previewsOfSingleFields_data() {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("shown");
        QTest::newRow("date d first") << int(Field::Date) << "15-01-24"
                                      << "dd/mm/yy"
                                      << "15.01.2024";
        QTest::newRow("date invalid") << int(Field::Date) << "13/45/26"
                                      << "mm/dd/yy"
                                      << "ошибка";
        QTest::newRow("time PM") << int(Field::Time) << "01:30PM"
                                 << ""
                                 << "13:30:00";
        QTest::newRow("time empty") << int(Field::Time) << ""
                                    << ""
                                    << "ошибка";
        QTest::newRow("extension 007") << int(Field::PhoneIn) << " 007 "
                                       << ""
                                       << "7";
        QTest::newRow("extension 1O1") << int(Field::PhoneIn) << "1O1"
                                       << ""
                                       << "ошибка";
        QTest::newRow("incoming") << int(Field::PhoneOut) << "<incoming>012"
                                  << ""
                                  << "In012";
        QTest::newRow("dial marks") << int(Field::PhoneOut) << "8-4 5W"
                                    << ""
                                    << "845";
        QTest::newRow("duration m's") << int(Field::Duration) << "01'23"
                                      << ""
                                      << "00:01:23";
        QTest::newRow("duration 5") << int(Field::Duration) << "5"
                                    << ""
                                    << "00:05:00";
        QTest::newRow("cd apostrophe") << int(Field::Cd) << " a'b "
                                       << ""
                                       << "a.b";
    }
    void previewsOfSingleFields() {
        QFETCH(int, field);
        QFETCH(QString, sample);
        QFETCH(QString, format);
        QFETCH(QString, shown);
        QCOMPARE(kvo::editor::fieldPreview(static_cast<Field>(field), sample, 1, 500, format, 2024),
                 shown);
    }

    // The start counts from 1, and 0 acts as 1. Start 5 for 10 characters in abcdef gives ef,
    // clipped at the end, a start past the end gives an empty piece, and spaces are kept.
    void cutterSemantics() {
        QCOMPARE(kvo::editor::samplePiece("abcdef", 0, 2), QStringLiteral("ab"));
        QCOMPARE(kvo::editor::samplePiece("abcdef", 5, 10), QStringLiteral("ef"));
        QCOMPARE(kvo::editor::samplePiece("abcdef", 7, 1), QString());
        QCOMPARE(kvo::editor::samplePiece(" ab ", 1, 4), QStringLiteral(" ab "));
    }

    // The export inside Kvo_dll.so, called by a host that has its own application object.
    void setRecordsFromTheLibrary() {
        // The library's editor finds the program directory through this variable, which is removed
        // again after the call.
        qputenv("KVO_PROGRAM_DIR", prog_.toUtf8());
        // RTLD_LOCAL keeps the library's symbols out of the global namespace, and SetRecords is
        // then looked up by name.
        void *lib = dlopen(KVO_DLL, RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(lib, dlerror());
        auto setRecords = reinterpret_cast<void (*)()>(dlsym(lib, "SetRecords"));
        QVERIFY(setRecords);
        QString caption, sample;
        QColor tipColour;
        // Reads the host's tooltip colour before the editor opens, to compare it with the colour
        // afterwards.
        const QColor hostTips = QToolTip::palette().color(QPalette::ToolTipBase);
        // Armed before setRecords, which blocks until the editor closes. The title, sample and
        // tooltip colour are read while the editor is open, and Escape then closes it.
        whenModal<QDialog>([&](QDialog *w) {
            caption = w->windowTitle();
            sample = w->findChild<QLineEdit *>(QStringLiteral("ES1"))->text();
            tipColour = QToolTip::palette().color(QPalette::ToolTipBase);
            QTest::keyClick(w, Qt::Key_Escape);
        });
        setRecords();
        dlclose(lib);
        qunsetenv("KVO_PROGRAM_DIR");
        QCOMPARE(caption, QStringLiteral("Настройка фильтра"));
        QCOMPARE(sample, shippedSample());
        // The editor's tooltips are light blue; the host's keep their own colour.
        QCOMPARE(tipColour, QColor(181, 239, 255));
        QCOMPARE(QToolTip::palette().color(QPalette::ToolTipBase), hostTips);
    }
};

QTEST_MAIN(EditorTest)
#include "tst_capture_editor.moc"
