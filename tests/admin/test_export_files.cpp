// Report files and tariff exchange files as bytes: rows as the templates expect them, values
// escaped and kept as text where Calc would change them, the old report kept until a new one
// is complete, tariff lines written and read back with every check the edit window makes.
#include "report_export.h" // admin/reports
#include "report_rows.h"

#include "tariff_files.h" // admin/directories

#include "program_state.h" // admin/common

#include "codec.h" // common
#include "database.h"
#include "schema.h"

#include "temp_dir.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kvo::admin;
using namespace kvo::admin::report;

namespace {

// Converts a UTF-8 literal into the single-byte Windows-1251 form the reports and tariff files are
// written in, so expected strings can be compared byte for byte.
std::string cp(const char *utf8) {
    return kvo::utf8ToCp1251(utf8);
}

// Counts CRLF pairs only: "a\r\nb\r\n" gives 2, while "a\nb" or a last line without CRLF adds
// nothing. The loop stops one byte early so bytes[i + 1] stays in range.
int lineCount(const std::string &bytes) {
    int n = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == '\r' && bytes[i + 1] == '\n')
            ++n;
    return n;
}

// True only when every LF has a CR right before it and the text ends in CRLF. An LF at index 0, an
// empty string or a one-byte string gives false.
bool onlyCrLfBreaks(const std::string &bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            return false;
    return bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n";
}

// An unreadable or absent file yields the "<missing>" marker rather than empty bytes, so a test
// expecting an empty file cannot pass by accident.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// ASSERT_TRUE in a void helper only returns from the helper. The calling test keeps running, with
// the failure recorded.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Sets the default locale to Russian before each test so number and currency formatting in the
// code under test uses the comma form the expected strings hold. The default stays in force after
// the test; later tests' SetUp sets it again.
class Russian : public testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
};

// --- report rows ------------------------------------------------------------------------------

using ReportRows = Russian;

// The first cell carries the row's height attributes and the text column has no class. The closing
// </tr> sits on the last cell's line, and the department name is emitted in Windows-1251.
TEST_F(ReportRows, SearchExampleRowIsWrittenByteForByte) {
    std::string out;
    appendRow(
        out, layoutOf(Kind::Search),
        {"12", "01.08.2009", "10:15:00", "101", "Бухгалтерия", "84951234567", "00:01:30", "1"});
    const std::string expected = "<tr height=17 style='height:12.75pt'>\r\n"
                                 "<td height=17 class=xl24 style='height:12.75pt'>12</td>\r\n"
                                 "<td class=xl24>01.08.2009</td>\r\n"
                                 "<td class=xl24>10:15:00</td>\r\n"
                                 "<td class=xl24>101</td>\r\n"
                                 "<td>" +
                                 cp("Бухгалтерия") +
                                 "</td>\r\n"
                                 "<td>84951234567</td>\r\n"
                                 "<td class=xl24>00:01:30</td>\r\n"
                                 "<td class=xl26>1</td></tr>\r\n";
    EXPECT_EQ(out, expected);
}

// For each report kind, the template head, one row and the trailer must have the given CRLF line
// counts. These counts reappear later: the error journal file is 66 + 3 per row + 3 lines.
TEST_F(ReportRows, OneRowOfEachKindGivesTheTemplatesHeadRowAndTrailerLines) {
    const XlsLibrary library(QStringLiteral(KVO_XLS_DIR));
    ASSERT_TRUE(library.loaded());
    struct Case {
        Kind kind;
        int head, row, trailer;
    };
    // clang-format off
    const Case cases[] = {
        {Kind::Search,        77,  9,  6},
        {Kind::Tariffication, 218, 10, 15},
        {Kind::TariffZones,   112, 6,  8},
        {Kind::ExternalLines, 79,  4,  4},
        {Kind::Subscribers,   81,  3,  4},
        {Kind::PhoneBook,     63,  7,  5},
        {Kind::Carriers,      75,  6,  5},
        {Kind::ErrorJournal,  66,  3,  3},
    };
    // clang-format on
    for (const Case &c : cases) {
        const KindLayout &k = layoutOf(c.kind);
        // A null function means the library lacks that name. ASSERT_NE then ends the whole test,
        // not just this case.
        const LineFunction f = library.function(k.function);
        ASSERT_NE(f, nullptr) << k.function;
        const std::string head = headLines(k, f, {"101 - Бухгалтерия", "период не выбран"});
        std::string row;
        // One "x" per cell of the layout, so the row count depends only on the layout's cell list.
        appendRow(row, k, QStringList(static_cast<int>(k.cells.size()), QStringLiteral("x")));
        const std::string trailer = trailerLines(k, f);
        EXPECT_EQ(lineCount(head), c.head) << k.function;
        EXPECT_EQ(lineCount(row), c.row) << k.function;
        EXPECT_EQ(lineCount(trailer), c.trailer) << k.function;
        EXPECT_TRUE(onlyCrLfBreaks(head + row + trailer)) << k.function;
        // The substr assumes the trailer is at least 9 bytes long. The EXPECT on line counts above
        // guards that for the listed kinds.
        EXPECT_EQ(trailer.substr(trailer.size() - 9), "</html>\r\n") << k.function;
    }
}

// htmlText escapes &, < and >. Characters Windows-1251 can hold stay single bytes, while others
// become decimal references by code point: the emoji is one reference, not a surrogate pair. An
// already-escaped "&amp;" is escaped again.
TEST_F(ReportRows, ValuesShowAsStoredInTheSpreadsheet) {
    struct Case {
        const char *value;
        std::string cell;
    };
    // clang-format off
    const Case cases[] = {
        {"A&B",                    "A&amp;B"},
        {"12/11/26 <I>012 x",      "12/11/26 &lt;I&gt;012 x"},
        {"a>b",                    "a&gt;b"},
        {"&amp;",                  "&amp;amp;"},
        {"2,40 ₽",                 "2,40 &#8381;"},
        {"Журнал №5",              cp("Журнал №5")},
        {"∞ 😀",                   "&#8734; &#128512;"},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(htmlText(QString::fromUtf8(c.value)), c.cell) << c.value;
}

// As the cases show, strings of two or more digits starting with 0, a plus followed by digits, 16
// or more digits, and exponent forms like "1E5" are marked. Single "0", 15 digits, comma decimals,
// negatives, dates, times, text and mixed strings like "012abc" are not.
TEST_F(ReportRows, TextMarkerOnlyWhereCalcWouldChangeTheText) {
    struct Case {
        const char *value;
        bool marked;
    };
    // clang-format off
    const Case cases[] = {
        {"03", true}, {"01", true}, {"04951234567", true}, {"+74951234567", true},
        {"1234567890123456", true}, {"1E5", true}, {"00", true},
        {"0", false}, {"12", false}, {"123456789012345", false}, {"0,5", false},
        {"-3", false}, {"01.08.2009", false}, {"00:01:30", false}, {"Бухгалтерия", false},
        {"", false}, {"+", false}, {"-", false}, {"8 495 123", false}, {"012abc", false},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(needsTextMarker(QString::fromUtf8(c.value)), c.marked) << c.value;
}

// The marker is added as an attribute inside the cell's opening tag. The journal's text cell also
// wraps the value in pre, and empty cells get no marker.
TEST_F(ReportRows, TextMarkerStandsInTheCellsOpeningTag) {
    std::string journal;
    appendRow(journal, layoutOf(Kind::ErrorJournal), {"7", "0123"});
    EXPECT_NE(journal.find("<td class=xl25 sdnum=\"1049;0;@\"><pre>0123</pre></td></tr>\r\n"),
              std::string::npos)
        << journal;
    std::string search;
    appendRow(search, layoutOf(Kind::Search), {"03", "", "", "", "", "0495", "", ""});
    // In the first Search cell the marker follows the height attributes rather than replacing
    // them.
    EXPECT_NE(search.find("<td height=17 class=xl24 style='height:12.75pt' "
                          "sdnum=\"1049;0;@\">03</td>\r\n"),
              std::string::npos);
    EXPECT_NE(search.find("<td sdnum=\"1049;0;@\">0495</td>\r\n"), std::string::npos);
    EXPECT_NE(search.find("<td class=xl24></td>\r\n"), std::string::npos); // others as given
}

TEST_F(ReportRows, TarifficationHeadNamesTheRunAndCutsDirectoryText) {
    const XlsLibrary library(QStringLiteral(KVO_XLS_DIR));
    const KindLayout &k = layoutOf(Kind::Tariffication);
    const std::string head = headLines(k, library.function(k.function),
                                       {"101 - Отдел <снабжения>", "с 01.08.2009 по 31.08.2009"});
    // The head is decoded from Windows-1251 and split on CRLF, so lines.at(n) is the n-th line
    // counting from 0.
    const QStringList lines = QString::fromStdString(kvo::cp1251ToUtf8(head)).split("\r\n");
    // The subscriber value is escaped before it goes into the head, like any row cell.
    EXPECT_EQ(lines.at(198), "101 - Отдел &lt;снабжения&gt;</td>");
    EXPECT_EQ(lines.at(201), "с 01.08.2009 по 31.08.2009</td>");
    EXPECT_TRUE(lines.at(196).contains("Абонент:")) << lines.at(196).toStdString();
    EXPECT_TRUE(lines.at(199).contains("Период:")) << lines.at(199).toStdString();

    // A 60-character information text is cut to 38 characters in the last cell, class xl30.
    const QString info = QString(60, QChar(u'Ж'));
    std::string row;
    appendRow(row, k, {"12", "01.08.2009", "10:15:00", "8495", "00:01:00", "1,00", "Москва", info});
    EXPECT_NE(row.find("<td class=xl30>" + std::string(38, '\xC6') + "</td>\r\n</tr>\r\n"),
              std::string::npos);
}

// "1234.5" is shown with thousands grouped, a comma decimal, exactly two decimals and the currency
// sign as a reference. The separator bytes appear between the groups and before the sign.
TEST_F(ReportRows, ZonePriceInTheRegionalCurrencyForm) {
    std::string row;
    appendRow(row, layoutOf(Kind::TariffZones), {"Ростелеком", "8495", "Москва", "1234.5"});
    EXPECT_NE(row.find("<td class=xl27>1\xA0"
                       "234,50\xA0&#8381;</td>\r\n</tr>\r\n"),
              std::string::npos)
        << row;
}

// --- report files -----------------------------------------------------------------------------

class Rows : public RowSource {
public:
    // Yields n rows of {counter, "0:00"} starting at "1". With failAt = k, k rows come out and the
    // next call throws. Rows(10, 3) gives rows 1 to 3, then throws on the fourth call. The default
    // -1 never matches, because i_ starts at 0 and only grows.
    explicit Rows(int n, int failAt = -1) : n_(n), failAt_(failAt) {}
    bool next(QStringList &values) override {
        if (i_ == failAt_)
            throw std::runtime_error("disk I/O error");
        if (i_ >= n_)
            return false;
        values = {QString::number(++i_), QStringLiteral("0:00")};
        return true;
    }

private:
    int n_, failAt_, i_ = 0;
};

// The folder string is used as a prefix joined directly to file names. reportPath takes the first
// BookN.html that has no lock file beside it; a file that exists but is not locked is reused.
TEST(ReportFile, NameSkipsReportsOpenInLibreOffice) {
    TempDir dir;
    const QString temp = QString::fromStdString(dir.str());
    EXPECT_EQ(reportPath(temp), temp + "Book1.html");
    writeFile(temp + "Book1.html", "old");
    EXPECT_EQ(reportPath(temp), temp + "Book1.html"); // present but not open: rewritten
    writeFile(temp + ".~lock.Book1.html#", "");
    // Book1 is locked, so the next number is tried.
    EXPECT_EQ(reportPath(temp), temp + "Book2.html");
    writeFile(temp + ".~lock.Book2.html#", "");
    writeFile(temp + "Book3.html", "old");
    // Book3 already exists, but it has no lock file, so it is chosen over creating Book4.
    EXPECT_EQ(reportPath(temp), temp + "Book3.html");
    EXPECT_EQ(lockFileOf(temp + "Book3.html"), temp + ".~lock.Book3.html#");
}

// The source throws on its fourth row. The result flags a read failure and carries the exception
// text. The old file is untouched, and the listing includes hidden files, so any leftover
// temporary file would show.
TEST(ReportFile, AFailedReportKeepsTheOldOneAndLeavesNoTemporaryFile) {
    TempDir dir;
    const QString path = QString::fromStdString(dir.str()) + "Book1.html";
    writeFile(path, "last month");
    const XlsLibrary library(QStringLiteral(KVO_XLS_DIR));
    const KindLayout &k = layoutOf(Kind::ErrorJournal);
    Rows failing(10, 3);
    const WriteResult r = writeReport(path, k, library.function(k.function), failing);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.readFailed);
    EXPECT_EQ(r.error, "disk I/O error");
    EXPECT_EQ(readFile(path), "last month");
    EXPECT_EQ(QDir(QString::fromStdString(dir.str())).entryList(QDir::Files | QDir::Hidden),
              QStringList{"Book1.html"});

    Rows good(3);
    int progress = 0;
    // The callback receives the running row count, so after three rows the last value seen is 3.
    const WriteResult w =
        writeReport(path, k, library.function(k.function), good, {}, [&](int n) { progress = n; });
    EXPECT_TRUE(w.ok) << w.error.toStdString();
    EXPECT_EQ(w.rows, 3);
    EXPECT_EQ(progress, 3);
    // 66 head lines + 3 rows × 3 lines + 3 trailer lines = 78.
    EXPECT_EQ(lineCount(readFile(path).toStdString()), 66 + 3 * 3 + 3);
}

// With the Temp folder absent the write fails up front. readFailed stays false because the row
// source was not at fault, and no file appears.
TEST(ReportFile, MissingTempFolderIsAnErrorWithoutAFile) {
    TempDir dir;
    const QString path = QString::fromStdString(dir.str()) + "Temp/Book1.html";
    const XlsLibrary library(QStringLiteral(KVO_XLS_DIR));
    const KindLayout &k = layoutOf(Kind::Carriers);
    Rows rows(1);
    const WriteResult r = writeReport(path, k, library.function(k.function), rows);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.readFailed);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

// A folder without the library reports not loaded and gives null for any name. A loaded library
// gives null for a name it lacks.
TEST(ReportFile, LibraryMissingOrWithoutTheFunctionGivesNoFunction) {
    TempDir dir;
    const XlsLibrary none(QString::fromStdString(dir.str()));
    EXPECT_FALSE(none.loaded());
    EXPECT_EQ(none.function("StrCaption"), nullptr);
    const XlsLibrary real(QStringLiteral(KVO_XLS_DIR));
    EXPECT_EQ(real.function("StrCaptionXX"), nullptr);
}

// --- tariff exchange files --------------------------------------------------------------------

class TariffFiles : public Russian {
protected:
    // The base SetUp runs first so the locale is set. Each of the two carriers gets a system row
    // with signature '00000' and SYS=1; export skips these rows, and import refuses that signature
    // because it already exists.
    void SetUp() override {
        Russian::SetUp();
        std::filesystem::create_directories(dir_ / "Base");
        std::filesystem::create_directories(dir_ / "Temp");
        db_ = std::make_unique<kvo::Database>((dir_ / "Base").string());
        kvo::createInstallationTables(*db_);
        for (const char *sql : {
                 "INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Ростелеком')",
                 "INSERT INTO CONTRA (CNTR, NAME) VALUES (2, 'МТС')",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 1, "
                 "'Местные соединения', 0, 1)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 2, "
                 "'Местные соединения', 0, 1)",
             })
            db_->exec(sql);
    }
    QString file(const char *name) const { return QString::fromStdString((dir_ / name).string()); }
    // Returns the query's value as a QString; counts and prices come back as database text, for
    // example "25.5".
    QString value(const std::string &sql) const {
        return QString::fromStdString(db_->queryValue(sql));
    }

    // Declared before db_, so db_ is destroyed first and the connection closes before the
    // temporary directory object goes.
    TempDir dir_;
    std::unique_ptr<kvo::Database> db_;
};

// Only carrier 1's non-system rows are written, in text order of the signature ("810" before
// "8383", "89" last). Prices use a comma and drop trailing zeros: 2 gives "2", 12345.6789 keeps
// its four decimals.
TEST_F(TariffFiles, ExportWritesOrdinaryZonesBySignatureInTheRegionalForm) {
    for (const char *sql : {
             "INSERT INTO TARIF VALUES ('8495', 1, 'Москва', 2, 0)",
             "INSERT INTO TARIF VALUES ('8812', 1, 'Санкт-Петербург', 2.35, 0)",
             "INSERT INTO TARIF VALUES ('810', 1, 'Международная', 12345.6789, 0)",
             "INSERT INTO TARIF VALUES ('8383', 1, 'Новосибирск', 1.5, 0)",
             "INSERT INTO TARIF VALUES ('89', 1, 'Мобильные', 0.1, 0)",
             "INSERT INTO TARIF VALUES ('8495', 2, 'Москва МТС', 3, 0)",
         })
        db_->exec(sql);
    std::vector<int> progress;
    const auto r = tariff_files::exportZones(*db_, "1", file("zones.txt"),
                                             [&](int n) { progress.push_back(n); });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.lines, 5);
    // Progress is reported once per written line with the running count.
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(readFile(file("zones.txt")).toStdString(), cp("810|Международная|12345,6789|\r\n"
                                                            "8383|Новосибирск|1,5|\r\n"
                                                            "8495|Москва|2|\r\n"
                                                            "8812|Санкт-Петербург|2,35|\r\n"
                                                            "89|Мобильные|0,1|\r\n"));

    // Only the system row: an empty file, and a success.
    db_->exec("INSERT INTO TARIF VALUES ('00000', 3, 'Местные соединения', 0, 1)");
    // An export with no ordinary zones still replaces the old file, leaving it empty, and counts
    // as a success.
    writeFile(file("empty.txt"), "last month");
    const auto e = tariff_files::exportZones(*db_, "3", file("empty.txt"));
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.lines, 0);
    EXPECT_EQ(readFile(file("empty.txt")), QByteArray());
}

// A missing folder comes back as a failed result, while a database error is thrown as DbError. In
// neither case is an existing file changed.
TEST_F(TariffFiles, FailedExportKeepsTheOldFile) {
    const auto r = tariff_files::exportZones(*db_, "1", file("no/such/folder/zones.txt"));
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    writeFile(file("zones.txt"), "last month");
    db_->exec("DROP TABLE TARIF");
    EXPECT_THROW(tariff_files::exportZones(*db_, "1", file("zones.txt")), kvo::DbError);
    EXPECT_EQ(readFile(file("zones.txt")), "last month");
}

// Without the UTF-8 mark the bytes are read as Windows-1251 with CRLF breaks; with the mark they
// are read as UTF-8 with LF breaks. Empty lines are kept, a final break adds no empty line, and
// empty input gives an empty list.
TEST_F(TariffFiles, LinesDecodeFromWindows1251OrUtf8WithItsMark) {
    const QStringList expected{"495|Москва|2,35|", "", "812|Питер|1|"};
    EXPECT_EQ(tariff_files::decodeLines(
                  QByteArray::fromStdString(cp("495|Москва|2,35|\r\n\r\n812|Питер|1|\r\n"))),
              expected);
    EXPECT_EQ(tariff_files::decodeLines("\xEF\xBB\xBF" +
                                        QString("495|Москва|2,35|\n\n812|Питер|1|").toUtf8()),
              expected);
    EXPECT_EQ(tariff_files::decodeLines(""), QStringList());
}

// Fields are trimmed and text after the third bar is ignored. Comma, point and space grouping are
// accepted, and zero is a valid price. Refused: a missing closing bar, apostrophes, a negative or
// non-numeric price, five decimals, an empty signature or zone, and a 21-character signature.
TEST_F(TariffFiles, LinesAreCheckedAsTheEditWindowChecksThem) {
    struct Case {
        const char *line;
        const char *sign; // nullptr: refused
        const char *price;
    };
    // clang-format off
    const Case cases[] = {
        {"495|Zone A|2,35|",               "495", "2.35"},
        {"  495 |  Zone A  | 2,35 |tail",  "495", "2.35"},
        {"495|Zone A|2.35|",               "495", "2.35"},
        {"495|Zone A|1 234,5|",            "495", "1234.5"},
        {"495|Zone A|0|",                  "495", "0"},
        {"495|Zone A|2,35",                nullptr, nullptr}, // no closing bar: no price
        {"495|Zone 'A'|2|",                nullptr, nullptr},
        {"4'95|Zone A|2|",                 nullptr, nullptr},
        {"495|Zone A|-2|",                 nullptr, nullptr},
        {"495|Zone A|abc|",                nullptr, nullptr},
        {"495|Zone A|1,23456|",            nullptr, nullptr},
        {"|Zone A|2|",                     nullptr, nullptr},
        {"495||2|",                        nullptr, nullptr},
        {"",                               nullptr, nullptr},
        {"123456789012345678901|Z|2|",     nullptr, nullptr}, // wider than SIGN
    };
    // clang-format on
    for (const Case &c : cases) {
        const auto z =
            tariff_files::zoneOf(tariff_files::readFields(QString::fromUtf8(c.line)), "1");
        ASSERT_EQ(z.has_value(), c.sign != nullptr) << c.line;
        if (z) {
            EXPECT_EQ(z->sign, c.sign) << c.line;
            // amountLiteral gives the database form with a point and no grouping: "1 234,5"
            // becomes "1234.5".
            EXPECT_EQ(tariffs::amountLiteral(*z->ts), c.price) << c.line;
        }
    }
}

// Builds 25 lines from "7101|Зона 1|1,5|" to "7125|Зона 25|25,5|"; all of them must load into
// carrier 2.
TEST_F(TariffFiles, GoodFileLoadsEveryLine) {
    QByteArray bytes;
    for (int i = 1; i <= 25; ++i)
        bytes += QByteArray::fromStdString(cp("7") + std::to_string(100 + i) + cp("|Зона ") +
                                           std::to_string(i) + "|" + std::to_string(i) + ",5|\r\n");
    writeFile(file("good.txt"), bytes);
    QStringList refused;
    // The last argument receives each refused line; here it must never be called.
    const auto r = tariff_files::importZones(*db_, "2", file("good.txt"), {},
                                             [&](const QString &l) { refused << l; });
    EXPECT_TRUE(r.read);
    EXPECT_EQ(r.processed, 25);
    EXPECT_EQ(r.notLoaded, 0);
    EXPECT_TRUE(refused.isEmpty());
    EXPECT_EQ(value("SELECT COUNT(*) FROM TARIF WHERE CNTR=2 AND SYS=0"), "25");
    EXPECT_EQ(value("SELECT ZONE || '=' || TS FROM TARIF WHERE SIGN='7125'"), "Зона 25=25.5");
    EXPECT_EQ(tariff_files::importNotice(r),
              "Всего обработано: 25 строк. Из них, не загружено: 0 строк.");
}

TEST_F(TariffFiles, MixedFileLoadsTheGoodLinesAndLogsTheOthers) {
    db_->exec("INSERT INTO TARIF VALUES ('8495', 1, 'Москва', 2, 0)");
    writeFile(file("mixed.txt"), QByteArray::fromStdString(cp(" 8812 | Питер | 2,35 |\r\n"
                                                              "8383|Новосибирск|1,5\r\n"
                                                              "8422|Бар'нaул|1|\r\n"
                                                              "8343|Екатеринбург|-1|\r\n"
                                                              "\r\n"
                                                              "8391|Красноярск|abc|\r\n"
                                                              "8495|Москва снова|3|\r\n"
                                                              "8812|Питер снова|3|\r\n"
                                                              "00000|Местные|0|\r\n"
                                                              "8351|Челябинск|0,5|\r\n")));
    const QString errorLog = file("Temp/Error.log");
    // With no refused-line callback, refused lines go to Temp/Error.log under programDir. The
    // setting lives in shared program state and stays after this test.
    program().programDir = QString::fromStdString(dir_.str());
    const auto r = tariff_files::importZones(*db_, "1", file("mixed.txt"));
    EXPECT_EQ(tariff_files::importNotice(r),
              "Всего обработано: 10 строк. Из них, не загружено: 8 строк.");
    EXPECT_EQ(value("SELECT COUNT(*) FROM TARIF WHERE CNTR=1"), "4"); // system, 8495, 8812, 8351
    // A signature seen twice keeps the first line's zone; the later one is refused, not merged.
    EXPECT_EQ(value("SELECT ZONE FROM TARIF WHERE SIGN='8812'"), "Питер");
    const QString log = QString::fromStdString(kvo::cp1251ToUtf8(readFile(errorLog).toStdString()));
    const QStringList expectedLines = {
        "Ошибка импорта! Строка: 8383|Новосибирск|1,5",
        "Ошибка импорта! Строка: 8422|Бар'нaул|1|",
        "Ошибка импорта! Строка: 8343|Екатеринбург|-1|",
        "Ошибка импорта! Строка: \r\n",
        "Ошибка импорта! Строка: 8391|Красноярск|abc|",
        "Ошибка импорта! Строка: 8495|Москва снова|3|",
        "Ошибка импорта! Строка: 8812|Питер снова|3|",
        "Ошибка импорта! Строка: 00000|Местные|0|",
    };
    qsizetype at = 0;
    // Each expected entry must appear after the previous one, so order is checked too. The empty
    // line's entry is the prefix followed directly by the line break.
    for (const QString &l : expectedLines) {
        const qsizetype found = log.indexOf(l, at);
        EXPECT_GE(found, 0) << l.toStdString() << "\nin\n" << log.toStdString();
        // On a miss the search start stays put, so one missing entry does not hide the rest.
        at = found < 0 ? at : found + l.size();
    }
    EXPECT_EQ(log.count("Ошибка импорта!"), 8);
}

// The file is written with commas under the Russian locale, then read with the English locale in
// force. Import must accept the comma regardless of locale and store the same values.
TEST_F(TariffFiles, AFileExportedWithCommasReadsTheSameWithPoints) {
    db_->exec("INSERT INTO TARIF VALUES ('8495', 1, 'Москва', 12345.6789, 0)");
    db_->exec("INSERT INTO TARIF VALUES ('8812', 1, 'Питер', 0.1, 0)");
    ASSERT_TRUE(tariff_files::exportZones(*db_, "1", file("ru.txt")).ok);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The empty callback keeps refused lines out of Error.log.
    const auto r = tariff_files::importZones(*db_, "2", file("ru.txt"), {}, [](const QString &) {});
    EXPECT_EQ(r.notLoaded, 0);
    EXPECT_EQ(value("SELECT TS FROM TARIF WHERE CNTR=2 AND SIGN='8495'"), "12345.6789");
    EXPECT_EQ(value("SELECT TS FROM TARIF WHERE CNTR=2 AND SIGN='8812'"), "0.1");
}

#ifdef KVO_TARIFFS
// --- kvo-tariffs ------------------------------------------------------------------------------

struct ToolRun {
    int status;
    QString out, err;
};

// The status is the exit code, or -1 when the process did not exit normally. The wait is bounded
// at 60 seconds.
ToolRun tariffsTool(const QStringList &args) {
    QProcess p;
    p.start(QStringLiteral(KVO_TARIFFS), args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Exit 0 for help and success, 2 for an unknown option, an unknown command or a non-numeric
// carrier, 3 for an unknown carrier. Exit 1 results when any line is not loaded or the file is
// absent. Notices go to standard output with a trailing newline.
TEST_F(TariffFiles, ToolExportsAndImportsWithTheWindowsNotices) {
    const QString dir = QString::fromStdString(dir_.str());
    db_->exec("INSERT INTO TARIF VALUES ('8495', 1, 'Москва', 2.35, 0)");
    db_.reset(); // the tool works on its own connection

    EXPECT_EQ(tariffsTool({"--help"}).status, 0);
    EXPECT_EQ(tariffsTool({"-h"}).status, 0);
    EXPECT_TRUE(tariffsTool({"-h"}).out.startsWith("usage: kvo-tariffs"));
    EXPECT_EQ(tariffsTool({dir, "export", "1", file("x.txt"), "--force"}).status, 2);
    EXPECT_EQ(tariffsTool({dir, "copy", "1", file("x.txt")}).status, 2);
    EXPECT_EQ(tariffsTool({dir, "export", "one", file("x.txt")}).status, 2);
    EXPECT_EQ(tariffsTool({dir, "export", "9", file("x.txt")}).status, 3); // no such carrier

    const ToolRun exported = tariffsTool({dir, "export", "1", file("backup.txt")});
    EXPECT_EQ(exported.status, 0) << exported.err.toStdString();
    EXPECT_EQ(exported.out, "Экспорт завершен успешно!\n");
    EXPECT_EQ(readFile(file("backup.txt")).toStdString(), cp("8495|Москва|2,35|\r\n"));

    const ToolRun imported = tariffsTool({dir, "import", "2", file("backup.txt")});
    EXPECT_EQ(imported.status, 0) << imported.err.toStdString();
    EXPECT_EQ(imported.out, "Всего обработано: 1 строк. Из них, не загружено: 0 строк.\n");
    const ToolRun again = tariffsTool({dir, "import", "2", file("backup.txt")});
    EXPECT_EQ(again.status, 1); // the signature is there now
    EXPECT_EQ(again.out, "Всего обработано: 1 строк. Из них, не загружено: 1 строк.\n");
    EXPECT_EQ(tariffsTool({dir, "import", "2", file("none.txt")}).status, 1);
}
#endif

#ifdef KVO_REPORT
// A copy of the report library is put in the folder given as the tool's first argument. "zones
// --carrier 2" lists only carrier 2: its system row and 0812. That gives 112 + 2 × 6 + 8 = 132
// lines, with 0812 marked as text and "&" escaped.
TEST_F(TariffFiles, ReportToolWritesTheWindowsReportOfAList) {
    const QString dir = QString::fromStdString(dir_.str());
    db_->exec("INSERT INTO TARIF VALUES ('8495', 1, 'Москва', 2.35, 0)");
    db_->exec("INSERT INTO TARIF VALUES ('0812', 2, 'Питер & K', 1, 0)");
    db_.reset();
    QFile::copy(QStringLiteral(KVO_XLS_DIR "Kvo_xls.so"), file("Kvo_xls.so"));
    QProcess p;
    p.start(QStringLiteral(KVO_REPORT), {dir, "zones", "--carrier", "2", "--html", file("z.html")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.readAllStandardOutput(), "2 rows\n"); // the system row and 0812
    const std::string report = readFile(file("z.html")).toStdString();
    EXPECT_EQ(lineCount(report), 112 + 2 * 6 + 8);
    EXPECT_NE(report.find("<td class=xl25 sdnum=\"1049;0;@\">0812</td>"), std::string::npos);
    EXPECT_NE(report.find(cp("Питер &amp; K")), std::string::npos);
    EXPECT_EQ(report.find(cp("Москва")), std::string::npos);

    // Exit 4 with no file when the list is empty. Exit 2 when --html has no path after it.
    p.start(QStringLiteral(KVO_REPORT), {dir, "journal", "--html", file("j.html")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 4);                  // nothing found
    EXPECT_FALSE(QFile::exists(file("j.html"))); // an empty list writes no file
    p.start(QStringLiteral(KVO_REPORT), {dir, "lines", "--html"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 2);
}

// The bill covers subscriber 101 from 01.08.2009 to 31.08.2009, so only the August call is listed.
// The head carries the escaped subscriber name and the period, and the dialled number is in an
// xl29 cell.
TEST_F(TariffFiles, ReportToolWritesTheTarifficationReportOfASubscribersBill) {
    const QString dir = QString::fromStdString(dir_.str());
    for (const char *sql : {
             "INSERT INTO TARIF VALUES ('495', 1, 'Москва', 2.5, 0)",
             "INSERT INTO CO (CO, CNTR) VALUES ('01', 1)",
             "INSERT INTO EXT (EXT, NAME) VALUES (101, 'Отдел <снабжения>')",
             "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES "
             "('2009-08-03', '10:00:00', 101, '01', '84951234567', '00:02:00')",
             "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES "
             "('2009-09-03', '10:00:00', 101, '01', '84951234567', '00:03:00')",
         })
        db_->exec(sql);
    db_.reset();
    QFile::copy(QStringLiteral(KVO_XLS_DIR "Kvo_xls.so"), file("Kvo_xls.so"));
    QProcess p;
    p.start(QStringLiteral(KVO_REPORT), {dir, "bill", "--ext", "101", "--from", "01.08.2009",
                                         "--to", "31.08.2009", "--html", file("b.html")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.readAllStandardOutput(), "1 rows\n");
    const QString report =
        QString::fromStdString(kvo::cp1251ToUtf8(readFile(file("b.html")).toStdString()));
    EXPECT_TRUE(report.contains("101 - Отдел &lt;снабжения&gt;</td>"));
    EXPECT_TRUE(report.contains("с 01.08.2009 по 31.08.2009</td>"));
    EXPECT_TRUE(report.contains("<td class=xl29>84951234567</td>")) << report.toStdString();
    EXPECT_TRUE(report.contains("Москва"));
    EXPECT_FALSE(report.contains("00:03:00")); // September is outside the period

    // Subscriber 102 has no calls: exit 4 and no file.
    p.start(QStringLiteral(KVO_REPORT), {dir, "bill", "--ext", "102", "--html", file("n.html")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 4);                  // nothing found
    EXPECT_FALSE(QFile::exists(file("n.html"))); // no calls, no file
    // A lone --from leaves the period open at its end.
    p.start(QStringLiteral(KVO_REPORT),
            {dir, "bill", "--ext", "101", "--from", "01.09.2009", "--html", file("n.html")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString open =
        QString::fromStdString(kvo::cp1251ToUtf8(readFile(file("n.html")).toStdString()));
    // With only --from, the period text has no end date. The September call is listed and the
    // August one is left out.
    EXPECT_TRUE(open.contains("с 01.09.2009</td>"));
    EXPECT_TRUE(open.contains("00:03:00"));
    EXPECT_FALSE(open.contains("00:02:00"));
}
#endif

} // namespace
