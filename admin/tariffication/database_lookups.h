#pragma once
// Pricing look-ups on a connection of their own, for programs without the main window's queries
// (kvo-bill, benchmarks). Both query roles share the one connection.
//
// Errors: a failing statement goes to the failure handler (by default one line on stderr with
// the engine's message and the statement) and the look-up comes back empty; nothing throws.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pricing.h"

namespace kvo {
class Database;
class Cursor;
} // namespace kvo

namespace kvo::admin {

class DatabaseLookups : public LookupRunner {
public:
    using FailureHandler = std::function<void(const QString &message, const QString &statement)>;

    explicit DatabaseLookups(kvo::Database &db, FailureHandler onFailure = {});

    std::optional<LookupRow> firstRow(LookupUse use, const QStringList &statement) override;
    // Runs the lines with the values bound: the engine prepares each statement once.
    std::optional<LookupRow> lookUp(LookupUse use, const Lookup &lookup) override;
    void report(const QString &message, const QString &statement) override;

    int failures() const { return failures_; }

    // For a run that prices many calls at once (kvo-bill): lines, carriers and zones do not
    // change while it runs, so each line's carrier and each carrier's local rate are read once
    // and their answers kept for the run (this object's life), and the zones are read once
    // at the first signature look-up and answer the rest (a signature held by two rows of a
    // carrier, or a carrier not written as a plain number, is looked up as before). Off by
    // default: a runner that lives on (an alert watcher) or a window reads them for every call.
    void keepRunAnswers() { keepRunAnswers_ = true; }

private:
    // The first row; the names of a look-up's columns (sql not empty) are converted once.
    std::optional<LookupRow> read(kvo::Cursor &cursor, std::string_view sql);
    const QStringList &namesOf(std::string_view sql, kvo::Cursor &cursor);

    struct Names {
        std::vector<std::string> raw; // as the engine gives them, to see they are still those
        QStringList names;
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, Names, TextHash, std::equal_to<>> names_;

    kvo::Database &db_;
    FailureHandler onFailure_;
    int failures_ = 0;
    bool keepRunAnswers_ = false;
    std::unordered_map<std::string, LookupRow> runAnswers_; // by the statement's text

    // The zone row of a signature look-up from the zones read once; nullopt when the engine
    // must answer it.
    std::optional<LookupRow> zoneAnswer(const Lookup &lookup);
    enum class Zones { Unread, Read, Failed } zones_ = Zones::Unread;
    QStringList zoneNames_;
    // By carrier and signature ("1\0" "495"); no values for a signature held twice.
    std::unordered_map<std::string, QStringList> zoneRows_;
};

} // namespace kvo::admin
