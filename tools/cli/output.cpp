/*
 * Converts values to the three output formats. Text uses "|" separators with backslash escapes,
 * CSV uses quoting and CR LF line ends, and JSON writes one object per line keyed by column name.
 * TableWriter writes the CSV header in its constructor and one line per row() call; textLine
 * writes only in text format. isoDate and seconds convert date text and h:mm:ss durations for
 * output.
 */
#include "output.h"

#include <cstdint>

namespace kvo::cli {

// Without --format the output is text; any value other than the three names is an ArgumentError.
Format formatOption(const Arguments &args) {
    if (!args.has("--format"))
        return Format::Text;
    const std::string f = args.value("--format");
    if (f == "text")
        return Format::Text;
    if (f == "csv")
        return Format::Csv;
    if (f == "json")
        return Format::Json;
    throw ArgumentError("--format: text, csv or json, not " + f);
}

// The backslash itself is escaped, so each escape reads back in one way only. For example, a|b
// followed by a line break becomes a\|b\n written as literal characters.
std::string textField(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '|':
            out += "\\|";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A field is quoted only when it holds a comma, quote, CR or LF, and quotes are doubled: say "hi"
// becomes "say ""hi""". An empty value stays empty and unquoted.
std::string csvField(std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

std::string jsonString(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20) {
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04x", u);
                out += b;
            } else {
                out += c; // UTF-8 passes as it is
            }
        }
    }
    return out + '"';
}

namespace {

// -?digits[.digits] without leading zeros: what the tables hold as numbers. Anything else is
// written as a string, so a value stored by other means never breaks a JSON line.
bool plainNumber(std::string_view t) {
    // When no digits follow the optional sign, the first test short-circuits before t[digitsFrom]
    // is read, so "" and "-" are safely rejected.
    std::size_t i = !t.empty() && t[0] == '-' ? 1 : 0;
    const std::size_t digitsFrom = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
        ++i;
    if (i == digitsFrom || (t[digitsFrom] == '0' && i - digitsFrom > 1))
        return false; // JSON has no leading zeros
    // "-0.5" and "12" pass; "007", "1.", ".5" and "1e5" fail and are written as strings.
    if (i < t.size() && t[i] == '.') {
        const std::size_t fraction = ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        if (i == fraction)
            return false;
    }
    return i == t.size();
}

} // namespace

// The CSV header line is written here, so even a table with no rows prints it. Text and JSON print
// no header.
TableWriter::TableWriter(Format format, std::vector<std::string> columns, std::FILE *to)
    : format_(format), columns_(std::move(columns)), to_(to) {
    if (format_ != Format::Csv)
        return;
    std::string line;
    for (std::size_t i = 0; i < columns_.size(); ++i)
        line += (i ? "," : "") + csvField(columns_[i]);
    std::fputs((line + "\r\n").c_str(), to_);
}

void TableWriter::row(const std::vector<Value> &values) {
    std::string line;
    switch (format_) {
    case Format::Text:
        for (std::size_t i = 0; i < values.size(); ++i)
            line += (i ? "|" : "") + textField(values[i].text);
        line += '\n';
        break;
    case Format::Csv:
        for (std::size_t i = 0; i < values.size(); ++i)
            line += (i ? "," : "") + csvField(values[i].text);
        line += "\r\n";
        break;
    case Format::Json:
        line = "{";
        // JSON pairs values with column names and stops at the shorter list, so surplus values are
        // dropped. Text and CSV write every value.
        for (std::size_t i = 0; i < values.size() && i < columns_.size(); ++i) {
            line += (i ? "," : "") + jsonString(columns_[i]) + ":";
            const Value &v = values[i];
            // Null becomes null; a Number is written bare only when plainNumber accepts it, so
            // "12.50" is bare and "1e5" is quoted. Everything else becomes a JSON string.
            line += v.kind == Value::Kind::Null                            ? std::string("null")
                    : v.kind == Value::Kind::Number && plainNumber(v.text) ? v.text
                                                                           : jsonString(v.text);
        }
        line += "}\n";
        break;
    }
    std::fputs(line.c_str(), to_);
    // rows_ counts every row written, in any format.
    ++rows_;
}

// Lines written here never reach CSV or JSON output, so those formats carry only header and data
// lines.
void TableWriter::textLine(const std::string &line) {
    if (format_ == Format::Text)
        std::fputs((line + "\n").c_str(), to_);
}

std::string isoDate(std::string_view text) {
    // Text that parseDate does not accept is returned unchanged.
    if (const auto d = parseDate(text))
        return d->iso();
    return std::string(text);
}

std::string seconds(std::string_view d) {
    const std::size_t a = d.find(':'), b = d.rfind(':');
    // The text needs exactly two colons with two characters between and after them, and at least
    // one character before. For example, "1:5:00" and "1:00:00:00" return "".
    if (a == std::string_view::npos || a == b || a == 0 || b - a != 3 || d.size() - b != 3)
        return {};
    std::int64_t h = 0;
    for (char c : d.substr(0, a)) {
        if (c < '0' || c > '9')
            return {};
        h = h * 10 + (c - '0');
    }
    auto two = [](std::string_view s) {
        return (s[0] >= '0' && s[0] <= '5' && s[1] >= '0' && s[1] <= '9')
                   ? (s[0] - '0') * 10 + (s[1] - '0')
                   : -1;
    };
    // Minutes and seconds must each be 00–59; two returns -1 otherwise. "12:34:56" gives 43200 +
    // 2040 + 56 = "45296".
    const int m = two(d.substr(a + 1, 2)), s = two(d.substr(b + 1, 2));
    if (m < 0 || s < 0)
        return {};
    return std::to_string(h * 3600 + m * 60 + s);
}

} // namespace kvo::cli
