#pragma once
// The spreadsheet reports of the eight list windows: which window a report belongs to, which
// function of Kvo_xls.so gives its head and trailer lines, and how one row of the list becomes
// the lines of a table row. Bytes only (Windows-1251, every line ended by CR LF); no widgets.
//
// Values are escaped ("&", "<", ">" as character references) so the spreadsheet shows the stored
// text, and a character Windows-1251 lacks is written as a numeric character reference. A value
// that LibreOffice Calc would read as a number but show changed (a leading zero, a leading "+",
// more than 15 digits, an exponent) gets Calc's text marker in its cell's opening tag.
//
// Frozen names: the window captions, the library's function names and the cell prefixes are
// what the templates of Kvo_xls.so and the windows' menu items define.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

namespace kvo::admin::report {

enum class Kind {
    Search,
    Tariffication,
    TariffZones,
    ExternalLines,
    Subscribers,
    PhoneBook,
    Carriers,
    ErrorJournal
};

// How a cell's value is prepared before it is escaped.
enum class Shape {
    AsIs,
    Currency, // engine number text -> money with two decimals in the regional currency form
    Cut38,    // the first 38 characters
};

struct Cell {
    QString field;  // the query's field, or the list column's name for the tariffication list
    QString prefix; // the cell's opening markup
    Shape shape = Shape::AsIs;
};

struct LineRange {
    int first;
    int last;
};

struct KindLayout {
    Kind kind;
    QString caption;      // the caption of the window (and of its menu item)
    const char *function; // Kvo_xls.so export
    std::vector<LineRange> head;
    LineRange trailer;
    std::vector<Cell> cells;
    QString lastCellEnd; // closes the row's last cell
    QString rowEndLine;  // a line of its own after the last cell, or empty
};

const std::vector<KindLayout> &kinds();
// The first kind whose caption equals the window's caption exactly; nullptr for none.
const KindLayout *kindForCaption(const QString &caption);
const KindLayout &layoutOf(Kind kind);

inline const QString kRowStart = QStringLiteral("<tr height=17 style='height:12.75pt'>");
// Calc's "keep as text" number format, one more attribute of a cell's opening tag.
inline const QString kTextMarker = QStringLiteral(" sdnum=\"1049;0;@\"");

// "&", "<", ">" as character references; then Windows-1251 with numeric character references
// for what it lacks.
std::string htmlText(const QString &value);
// True when Calc would read the text as a number that it shows differently.
bool needsTextMarker(const QString &value);
// The value as the cell shows it (currency, cut), before escaping.
QString shapedValue(Shape shape, const QString &value);
// The lines of one table row, values in cell order (missing values are empty); CR LF each.
void appendRow(std::string &out, const KindLayout &kind, const QStringList &values);
// One CR LF ended line of Windows-1251 bytes taken as they are (library lines).
void appendLine(std::string &out, const char *cp1251);

// Tariffication: the open cells of the head name the subscriber and the period of the run.
struct Heading {
    QString subscriber; // as the subscriber box showed it
    QString period;     // as the period panel showed it
};
// The head of a kind from its library function; for tariffication, with the open cells filled.
using LineFunction = const char *(*)(std::int32_t);
std::string headLines(const KindLayout &kind, LineFunction f, const Heading &heading = {});
std::string trailerLines(const KindLayout &kind, LineFunction f);

} // namespace kvo::admin::report
