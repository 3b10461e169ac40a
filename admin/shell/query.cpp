/*
 * Keeps the connection to the program's database and, for a directory spanning offices, one
 * database per office opened on first use. A Query opens a kvo::Cursor, records the column names
 * and reads the first kFetchBatch rows. Later reads happen only when fetchMore, recordCount or
 * setCurrentRow ask. Rows are packed as zero-ended UTF-8 values in one string, with a start offset
 * per row. Each change of the result is bracketed by signals (aboutToReset/reset,
 * rowsAboutToBeAppended/rowsAppended) for a bound model.
 */
#include "query.h"

#include "database.h"
#include "russian_text.h"

namespace kvo::admin {

namespace {

std::unique_ptr<kvo::Database> openDatabase(const std::string &baseDir,
                                            const kvo::DatabaseSettings &settings) {
    auto db = std::make_unique<kvo::Database>(baseDir, settings);
    // Names and addresses are searched and sorted as a Russian reader expects.
    kvo::installRussianTextRules(*db);
    return db;
}

} // namespace

void DbConnection::open(const QString &baseDir) {
    if (db_)
        return;
    const std::string base = baseDir.toStdString();
    const kvo::DatabaseSettings settings = kvo::databaseSettingsFor(base);
    QStringList offices;
    // officeSettings gives one settings entry per office, in the order offices= lists them; that
    // order indexes offices_ and officeDbs_.
    if (!settings.offices.empty())
        for (const kvo::DatabaseSettings &one : kvo::officeSettings(settings))
            offices << QString::fromStdString(one.office);
    // db_ and the other members are set only after the settings were read and the database opened,
    // so a throw leaves the connection closed.
    db_ = openDatabase(base, settings);
    baseDir_ = baseDir;
    offices_ = offices;
    officeDbs_.clear();
    // One empty slot per office; officeDatabase fills a slot on its first use.
    officeDbs_.resize(static_cast<std::size_t>(offices_.size()));
}

void DbConnection::close() {
    officeDbs_.clear();
    offices_.clear();
    db_.reset();
}

kvo::Database &DbConnection::officeDatabase(int i) {
    if (!db_)
        throw kvo::DbError("Database is not connected");
    Q_ASSERT(i >= 0 && i < offices_.size());
    // A reference to the slot, so the database opened here stays for later calls.
    std::unique_ptr<kvo::Database> &db = officeDbs_[static_cast<std::size_t>(i)];
    if (!db) {
        const std::string base = baseDir_.toStdString();
        const auto each = kvo::officeSettings(kvo::databaseSettingsFor(base));
        db = openDatabase(base, each.at(static_cast<std::size_t>(i)));
    }
    return *db;
}

kvo::Database &DbConnection::database() {
    if (!db_)
        throw kvo::DbError("Database is not connected");
    return *db_;
}

Query::Query(DbConnection &connection, const QString &name) : conn_(connection) {
    setObjectName(name);
}

Query::~Query() = default;

QString Query::fieldName(int col) const {
    return col >= 0 && col < fieldCount() ? fields_[static_cast<std::size_t>(col)] : QString();
}

int Query::fieldIndex(const QString &name) const {
    for (int i = 0; i < fieldCount(); ++i)
        if (fields_[static_cast<std::size_t>(i)].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void Query::dropResult() {
    cursor_.reset();
    office_ = -1;
    running_.clear();
    open_ = false;
    fields_.clear();
    // Swapping with empty containers releases their memory; clear() would keep the capacity of a
    // large result.
    std::string().swap(data_);
    std::vector<std::uint64_t>().swap(rowStart_);
    current_ = -1;
}

void Query::open() {
    // Announced before anything is dropped, so a model can begin its reset while the old rows are
    // still readable.
    emit aboutToReset();
    dropResult();
    try {
        // The text is kept in running_ so readRow can run the same statement on the next office.
        running_ = text().toStdString();
        if (acrossOffices()) {
            office_ = 0;
            cursor_ = conn_.officeDatabase(0).query(running_);
        } else if (only_ >= 0) {
            cursor_ = conn_.officeDatabase(static_cast<int>(only_)).query(running_);
        } else {
            cursor_ = conn_.database().query(running_);
        }
        for (int i = 0; i < cursor_->columnCount(); ++i)
            fields_.push_back(QString::fromStdString(cursor_->columnName(i)));
        if (office_ >= 0)
            fields_.push_back(QStringLiteral("OFFICE"));
        open_ = true;
        std::string row;
        // The first rows go straight into data_ without append signals; the reset emitted below
        // announces them.
        for (int i = 0; i < kFetchBatch && readRow(row); ++i) {
            rowStart_.push_back(data_.size());
            data_ += row;
        }
    } catch (...) {
        // On failure the result is emptied and reset is still emitted, so a model that saw
        // aboutToReset gets its matching end before the exception leaves.
        dropResult();
        emit reset();
        emit currentRowChanged(current_);
        throw;
    }
    current_ = rowStart_.empty() ? -1 : 0;
    emit reset();
    emit currentRowChanged(current_);
}

int Query::exec() {
    close();
    // Runs on the program's own database only, whatever the office settings of the query.
    return conn_.database().exec(text().toStdString());
}

void Query::close() {
    // A closed query emits nothing.
    if (!isOpen())
        return;
    emit aboutToReset();
    dropResult();
    emit reset();
    emit currentRowChanged(current_);
}

bool Query::readRow(std::string &into) {
    if (!cursor_)
        return false;
    // An exhausted cursor is replaced by the next office's cursor; the loop also passes over
    // offices with no rows. Example: offices {a, b, c}, b empty: when a ends, b's cursor ends at
    // once and c's is opened.
    while (!cursor_->next()) {
        cursor_.reset(); // the whole result is read: release the engine's statement
        if (office_ < 0 || office_ + 1 >= conn_.offices().size())
            return false;
        ++office_; // the next office's rows follow
        cursor_ = conn_.officeDatabase(office_).query(running_);
        // fieldCount includes OFFICE, hence the +1.
        if (cursor_->columnCount() + 1 != fieldCount())
            throw kvo::DbError("The tables of office " + conn_.offices().at(office_).toStdString() +
                               " give other columns than those of " +
                               conn_.offices().at(0).toStdString());
    }
    // Each value ends with a zero byte: values "12", "x" from office a give "12\0x\0a\0".
    into.clear();
    const int n = cursor_->columnCount();
    for (int i = 0; i < n; ++i) {
        into += cursor_->text(i);
        into += '\0';
    }
    if (office_ >= 0) {
        into += conn_.offices().at(office_).toStdString();
        into += '\0';
    }
    return true;
}

int Query::fetchMore(int n) {
    if (!cursor_ || n <= 0)
        return 0;
    std::string batch;
    std::vector<std::uint64_t> starts;
    std::string row;
    // Rows reach data_ in one step, between the two append signals, so a model never sees half a
    // batch.
    auto append = [&] {
        if (starts.empty())
            return;
        const int first = fetchedRows();
        emit rowsAboutToBeAppended(first, first + static_cast<int>(starts.size()) - 1);
        data_ += batch;
        rowStart_.insert(rowStart_.end(), starts.begin(), starts.end());
        emit rowsAppended();
    };
    try {
        for (int i = 0; i < n && readRow(row); ++i) {
            // The offset a row will have once the batch is appended after the present data_.
            starts.push_back(data_.size() + batch.size());
            batch += row;
        }
    } catch (...) {
        cursor_.reset(); // a result that failed half-way keeps the rows read before
        append();
        throw;
    }
    append();
    return static_cast<int>(starts.size());
}

int Query::fetchOrAnnounce(int n) {
    try {
        return fetchMore(n);
    } catch (const kvo::DbError &e) {
        // The result ends at the failing row; the rows read before it stay.
        emit failed(QString::fromStdString(e.what()), text());
        return 0;
    }
}

int Query::recordCount() {
    // Reads 8192 rows at a time until a read brings none (end of result or failure).
    while (fetchOrAnnounce(8192) > 0) {
    }
    return fetchedRows();
}

bool Query::setCurrentRow(int row) {
    if (row < 0)
        return false;
    // Reads kFetchBatch rows at a time until the row exists or the result ends: row 600 with 256
    // read takes two batches, to 768.
    while (row >= fetchedRows() && fetchOrAnnounce(kFetchBatch) > 0) {
    }
    if (row >= fetchedRows())
        return false;
    if (row != current_) {
        current_ = row;
        emit currentRowChanged(row);
    }
    return true;
}

QString Query::value(int row, int col) const {
    if (row < 0 || row >= fetchedRows() || col < 0 || col >= fieldCount())
        return {};
    // Steps over col zero-ended values to reach the column.
    const char *p = data_.data() + rowStart_[static_cast<std::size_t>(row)];
    for (int i = 0; i < col; ++i)
        p += std::char_traits<char>::length(p) + 1;
    return QString::fromUtf8(p);
}

QString Query::FieldStr(const QString &name) const {
    return value(current_, fieldIndex(name));
}

} // namespace kvo::admin
