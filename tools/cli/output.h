#pragma once
// The tools' three output forms of a table: text (fields joined by "|", as the tools have always
// printed), CSV (RFC 4180, UTF-8, a header row) and JSON Lines (one object per row, the same
// names). Values come in as UTF-8.
//
// Text escapes what would break a line or add a field: "\" as "\\", "|" as "\|", a line feed
// as "\n", a carriage return as "\r". CSV quotes a field holding a comma, a quote or a line
// break and ends rows with CR LF; an empty field is NULL. JSON writes numbers bare and NULL as
// null; a number that is not a plain decimal is written as a string.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"

namespace kvo::cli {

enum class Format { Text, Csv, Json };

// --format text|csv|json (text when absent); throws ArgumentError for any other.
Format formatOption(const Arguments &args);

struct Value {
    enum class Kind { Text, Number, Null };
    Kind kind = Kind::Null;
    std::string text;
    static Value str(std::string s) { return {Kind::Text, std::move(s)}; }
    static Value num(std::string s) { return {Kind::Number, std::move(s)}; }
    static Value null() { return {}; }
};

std::string textField(std::string_view value);
std::string csvField(std::string_view value);
std::string jsonString(std::string_view value);

class TableWriter {
public:
    // Text writes no header row; CSV writes it at once.
    TableWriter(Format format, std::vector<std::string> columns, std::FILE *to = stdout);
    void row(const std::vector<Value> &values);
    // A line of the text form only (counts, totals, headings); ignored in CSV and JSON.
    void textLine(const std::string &line);
    Format format() const { return format_; }
    int rows() const { return rows_; }

private:
    Format format_;
    std::vector<std::string> columns_;
    std::FILE *to_;
    int rows_ = 0;
};

// "01.02.2024" or "2024-02-01" -> "2024-02-01"; anything else unchanged.
std::string isoDate(std::string_view text);
// "hh:mm:ss" (hours may be more than two digits) -> whole seconds; "" when it is not one.
std::string seconds(std::string_view duration);

} // namespace kvo::cli
