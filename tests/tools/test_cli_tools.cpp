// The command-line tools as a month-end cron job uses them: one argument layer (both option
// forms, "--", dates in both forms, open-ended periods, --version), one table of exit statuses
// with one stderr line, output that another program can read (text escaped, CSV, JSON Lines)
// and the same bytes whatever the locale. Each tool runs as a process on a program directory
// of real table files.
#include "arguments.h"
#include "output.h"

#include "database.h"
#include "schema.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char **environ;

namespace fs = std::filesystem;
namespace cli = kvo::cli;

namespace {

// Reads a whole file in binary mode; a file that cannot be opened gives an empty string.
std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// --- the argument layer and the output forms ------------------------------------------------

cli::Arguments parse(std::vector<std::string> args) {
    // The first list names options that take a value, the second flags that take none; options
    // outside both are refused, as the next test shows.
    return cli::Arguments(args, {{"--ext", "--from", "--to", "--format"}, {"--all"}});
}

TEST(ToolArguments, BothOptionFormsTheEndMarkerAndNegativeNumbers) {
    const cli::Arguments a = parse({"DIR", "--ext=101", "--from", "2024-02-01", "--all"});
    EXPECT_EQ(a.positional(), std::vector<std::string>{"DIR"});
    EXPECT_EQ(a.value("--ext"), "101");
    EXPECT_EQ(a.value("--from"), "2024-02-01");
    EXPECT_TRUE(a.has("--all"));
    EXPECT_FALSE(a.has("--to"));

    // A value may itself start with "-", so "-1" is --ext's value. After "--", every word is
    // positional, even "--all", and so is a lone "-".
    const cli::Arguments b = parse({"--ext", "-1", "--", "--all", "-"});
    EXPECT_EQ(b.value("--ext"), "-1");
    EXPECT_FALSE(b.has("--all"));
    EXPECT_EQ(b.positional(), (std::vector<std::string>{"--all", "-"}));
    EXPECT_EQ(parse({"--ext=", "x"}).value("--ext"), ""); // given, empty

    // --version and -h are recognised without being in parse's lists, and -h also after a
    // positional word.
    EXPECT_TRUE(parse({"--version"}).version());
    EXPECT_TRUE(parse({"x", "-h"}).help());
}

TEST(ToolArguments, WrongArgumentsAreRefusedWithTheirName) {
    // Each wrong command line must throw ArgumentError whose message names the option; "--ext"
    // followed by "--all" counts as a missing value, not as the value "--all".
    const std::vector<std::pair<std::vector<std::string>, std::string>> wrong = {
        {{"--bogus"}, "unknown option: --bogus"},
        {{"--bogus=1"}, "unknown option: --bogus"},
        {{"--ext"}, "--ext needs a value"},
        {{"--ext", "--all"}, "--ext needs a value"},
        {{"--all=1"}, "--all takes no value"},
        {{"--ext", "1", "--ext=2"}, "--ext is given twice"},
    };
    for (const auto &[args, message] : wrong) {
        try {
            parse(args);
            // Reached only when parse did not throw.
            ADD_FAILURE() << args[0] << " was taken";
        } catch (const cli::ArgumentError &e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST(ToolArguments, DatesInBothFormsAndPeriods) {
    // DD.MM.YYYY and ISO are both accepted and normalised to ISO. Impossible days (29.02.2023,
    // 31.04.2024), month 13, unpadded or two-digit parts, other separators and the empty string
    // give no date.
    const std::vector<std::pair<std::string, std::string>> dates = {
        {"01.02.2024", "2024-02-01"},
        {"2024-02-29", "2024-02-29"},
        {"29.02.2023", ""},
        {"31.04.2024", ""},
        {"2024-13-01", ""},
        {"1.2.2024", ""},
        {"2024/02/01", ""},
        {"01.02.24", ""},
        {"", ""},
    };
    for (const auto &[text, iso] : dates) {
        const auto d = cli::parseDate(text);
        EXPECT_EQ(d ? d->iso() : "", iso) << text;
    }
    // --from alone gives a period with no end; a start after its end, or an impossible date,
    // throws.
    const cli::Period open = cli::periodOptions(parse({"--from", "01.02.2024"}));
    EXPECT_EQ(open.from->dotted(), "01.02.2024");
    EXPECT_FALSE(open.to);
    EXPECT_THROW(cli::periodOptions(parse({"--from", "2024-02-02", "--to", "01.02.2024"})),
                 cli::ArgumentError);
    EXPECT_THROW(cli::periodOptions(parse({"--to", "31.02.2024"})), cli::ArgumentError);
}

TEST(ToolOutput, FieldsAreEscapedForEachForm) {
    const std::string cyrillic = "Отдел \"А\", 2|3\r\nвторая\\";
    EXPECT_EQ(cli::textField(cyrillic), "Отдел \"А\", 2\\|3\\r\\nвторая\\\\");
    EXPECT_EQ(cli::csvField(cyrillic), "\"Отдел \"\"А\"\", 2|3\r\nвторая\\\"");
    EXPECT_EQ(cli::csvField("plain 1.5"), "plain 1.5");
    EXPECT_EQ(cli::jsonString(cyrillic), "\"Отдел \\\"А\\\", 2|3\\r\\nвторая\\\\\"");
    EXPECT_EQ(cli::jsonString(std::string("\x01", 1)), "\"\\u0001\"");
    // seconds turns H:M:S into a count: 00:02:30 is 2·60+30 = 150, 100:00:01 is 100·3600+1 =
    // 360001, and 61 minutes gives an empty string.
    EXPECT_EQ(cli::seconds("00:02:30"), "150");
    EXPECT_EQ(cli::seconds("100:00:01"), "360001");
    EXPECT_EQ(cli::seconds("0:61:00"), "");
    EXPECT_EQ(cli::isoDate("10.05.2024"), "2024-05-10");
}

TEST(ToolOutput, EachFormWritesTheSameRow) {
    // 2.50 is written bare in every form. 0812 is also a num but is quoted in JSON, so its leading
    // zero survives. null is empty in text and CSV and null in JSON.
    const std::vector<cli::Value> row = {cli::Value::str("a,b"), cli::Value::num("2.50"),
                                         cli::Value::num("0812"), cli::Value::null()};
    const std::vector<std::pair<cli::Format, std::string>> forms = {
        {cli::Format::Text, "a,b|2.50|0812|\n"},
        {cli::Format::Csv, "name,price,code,note\r\n\"a,b\",2.50,0812,\r\n"},
        {cli::Format::Json, "{\"name\":\"a,b\",\"price\":2.50,\"code\":\"0812\",\"note\":null}\n"},
    };
    for (const auto &[format, want] : forms) {
        char *buffer = nullptr;
        std::size_t size = 0;
        // open_memstream gathers the output in memory; buffer and size are read only after fclose,
        // and the writer's scope ends before that.
        std::FILE *f = open_memstream(&buffer, &size);
        {
            cli::TableWriter out(format, {"name", "price", "code", "note"}, f);
            out.textLine("heading");
            out.row(row);
        }
        std::fclose(f);
        const std::string got(buffer, size);
        std::free(buffer);
        // Only the text form prints the textLine heading; CSV opens with the header row, and JSON
        // has neither.
        EXPECT_EQ(got, format == cli::Format::Text ? "heading\n" + want : want);
    }
}

// --- the tools as processes ------------------------------------------------------------------

struct Outcome {
    int status = -1;
    std::string out, err;
};

// The tools' directory: the build's, or another build's to compare with.
std::string tool(const char *name) {
    const char *dir = std::getenv("KVO_TOOLS_UNDER_TEST");
    return (dir ? std::string(dir) : std::string(KVO_TOOLS_DIR)) + "/" + name;
}

// Runs a tool with the locale variables given (and no others) and no display.
Outcome run(const char *name, const std::vector<std::string> &args, const fs::path &logs,
            const std::vector<std::string> &locale = {"LANG=C"}) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string v = *e;
        // rfind(prefix, 0) is 0 exactly when v starts with prefix, so the chained conditions keep
        // v only if it starts with none of them. The locale under test is then the only one the
        // tool sees.
        if (v.rfind("LANG=", 0) && v.rfind("LC_", 0) && v.rfind("LANGUAGE=", 0) &&
            v.rfind("DISPLAY=", 0) && v.rfind("WAYLAND_DISPLAY=", 0) &&
            v.rfind("KVO_PROGRAM_DIR=", 0))
            env.push_back(v);
    }
    env.insert(env.end(), locale.begin(), locale.end());
    // envp and argv point into env and all, which must stay alive until posix_spawn has run.
    std::vector<char *> envp, argv;
    for (std::string &v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string exe = tool(name);
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path out = logs / "out", err = logs / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Outcome r;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return r;
    int status = 0;
    // This waits without a time limit, unlike the help check's 20 s.
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
}

int lineCount(const std::string &text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::string rubles(const char *amount) {
    // Adds a no-break space and the rouble sign, so rubles("0,02") is the amount as the bill
    // prints it.
    return std::string(amount) + "\u00A0\u20BD";
}

// Carrier 1 with line 01: local calls at 0.50, "495" at 2.00, "555" at 0.01 a minute.
class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "Base");
        fs::create_directories(dir / "Temp");
        fs::create_directories(dir / "logs");
        std::ofstream(dir / "Kvo_main.ini")
            << "[MAIN]\r\nActive=DIAL\r\n[Tarifikator]\r\nMkod=8\r\n";
        db = std::make_unique<kvo::Database>((dir / "Base").string());
        kvo::createInstallationTables(*db);
        for (const char *sql : {
                 "INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Связь')",
                 "INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'Городская', 1)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 1, 'Местные', "
                 "0.50, 1)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('495', 1, 'Москва', 2, 0)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('555', 1, 'Копейка', "
                 "0.01, 0)",
             })
            db->exec(sql);
    }
    void subscriber(int ext, const std::string &name) {
        // The name is pasted between single quotes, so names given here contain none.
        db->exec("INSERT INTO EXT (EXT, NAME) VALUES (" + std::to_string(ext) + ", '" + name +
                 "')");
    }
    // Every call rings at 10:00:00 with type NA; the day is given in ISO form, and search prints
    // it as DD.MM.YYYY.
    void call(int ext, const char *day, const char *dial, const char *duration,
              const char *co = "01") {
        db->exec("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) VALUES ('" +
                 std::string(day) + "', '10:00:00', " + std::to_string(ext) + ", '" + co + "', '" +
                 dial + "', '" + duration + "', 'NA')");
    }
    Outcome tool(const char *name, std::vector<std::string> args,
                 const std::vector<std::string> &locale = {"LANG=C"}) {
        // Every tool but kvo-ini gets the program directory as its first argument; kvo-ini takes
        // an ini file path instead.
        if (std::string(name) != "kvo-ini")
            args.insert(args.begin(), dir.str());
        return run(name, args, dir / "logs", locale);
    }

    // Members are destroyed in reverse order, so db closes before TempDir removes the folder.
    TempDir dir;
    std::unique_ptr<kvo::Database> db;
};

// kvo-bill --from without --to billed the whole table; ISO dates were refused.
TEST_F(ToolsTest, BillPeriodsAreOpenEndedAndTakeBothDateForms) {
    subscriber(101, "Бухгалтерия");
    // Calls of one, two and three minutes in January, February and March; --from 01.02.2024 must
    // drop only January's, and --to 2024-02-29 only March's.
    call(101, "2024-01-15", "1234567", "00:01:00");
    call(101, "2024-02-10", "1234567", "00:02:00");
    call(101, "2024-03-05", "1234567", "00:03:00");
    const Outcome from = tool("kvo-bill", {"--ext", "101", "--from", "01.02.2024"});
    ASSERT_EQ(from.status, 0) << from.err;
    EXPECT_NE(from.out.find("Количество записей: 2\n"), std::string::npos) << from.out;
    EXPECT_EQ(from.out.find("|00:01:00|"), std::string::npos);
    // The other option form with an ISO date must produce byte-identical output.
    EXPECT_EQ(tool("kvo-bill", {"--ext=101", "--from=2024-02-01"}).out, from.out);
    const Outcome to = tool("kvo-bill", {"--to", "2024-02-29", "--ext", "101"});
    EXPECT_NE(to.out.find("Количество записей: 2\n"), std::string::npos) << to.out;
    EXPECT_EQ(to.out.find("|00:03:00|"), std::string::npos);

    // 31.02.2024 is not a date: status 2, one stderr line, nothing on stdout.
    const Outcome wrong = tool("kvo-bill", {"--ext", "101", "--from", "31.02.2024"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(lineCount(wrong.err), 1) << wrong.err;
    EXPECT_NE(wrong.err.find("--from: not a date"), std::string::npos) << wrong.err;
    EXPECT_TRUE(wrong.out.empty());
}

// The bill followed LANG ("$1,715.58"); the report's text and CSV must not either.
TEST_F(ToolsTest, ToolsPrintTheSameBytesUnderAnyLocale) {
    subscriber(101, "Бухгалтерия");
    call(101, "2024-05-10", "84951234567", "00:30:00");
    for (int i = 0; i < 30; ++i)
        call(101, "2024-05-11", "84951234567", "00:30:00"); // 1 800,00 in total with grouping
    const std::vector<std::vector<std::string>> commands = {
        {"kvo-bill", "--all"},
        {"kvo-bill", "--ext", "101", "--format", "csv"},
        {"kvo-report", "search", "--from", "10.05.2024"},
        {"kvo-report", "stat", "--tag", "6", "--from", "01.05.2024", "--to", "12.05.2024"},
    };
    // The last entry sets LC_ALL, which overrides LANG under the C locale rules, so that run
    // differs from the third only in that variable.
    const std::vector<std::vector<std::string>> locales = {
        {"LANG=C"}, {"LANG=ru_RU.UTF-8"}, {"LANG=en_US.UTF-8"}, {"LANG=C", "LC_ALL=de_DE.UTF-8"}};
    for (const auto &c : commands) {
        const std::vector<std::string> args(c.begin() + 1, c.end());
        // The LANG=C run is the reference that every other locale must match byte for byte.
        const Outcome first = tool(c[0].c_str(), args, locales[0]);
        ASSERT_EQ(first.status, 0) << c[0] << " " << c[1] << ": " << first.err;
        for (std::size_t i = 1; i < locales.size(); ++i)
            EXPECT_EQ(tool(c[0].c_str(), args, locales[i]).out, first.out)
                << c[0] << " " << c[1] << " under " << locales[i].back();
    }
    // 31 half-hour calls at the 495 rate of 2.00 are 60,00 each, 1 860,00 in all. It is printed
    // with a no-break space for thousands and a decimal comma, even under en_US.
    EXPECT_NE(tool("kvo-bill", {"--all"}, {"LANG=en_US.UTF-8"})
                  .out.find("Итого по всем абонентам: " + rubles("1\u00A0860,00")),
              std::string::npos);
}

// 0,02 + 0,02 was printed as "0,03": the grand total adds the totals as shown.
TEST_F(ToolsTest, BillGrandTotalIsTheSumOfTheTotalsShown) {
    subscriber(101, "Первый");
    subscriber(102, "Второй");
    call(101, "2024-05-10", "85551234", "00:01:30"); // 0.015 each
    call(102, "2024-05-10", "85551234", "00:01:30");
    const Outcome r = tool("kvo-bill", {"--all"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each subscriber's total rounds 0.015 to 0,02, and the grand total adds the shown values,
    // 0,02 + 0,02 = 0,04; the whole bill is 9 lines.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 9) << r.out;
    EXPECT_NE(r.out.find("Итого: " + rubles("0,02") + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Итого по всем абонентам: " + rubles("0,04") + "\n"), std::string::npos)
        << r.out;
    // --totals with CSV gives one row per subscriber with call count and total, using a decimal
    // dot.
    const Outcome totals = tool("kvo-bill", {"--all", "--format=csv", "--totals"});
    EXPECT_EQ(totals.out,
              "extension,name,calls,total\r\n101,Первый,1,0.02\r\n102,Второй,1,0.02\r\n");
}

// kvo-bill --all stopped at the first subscriber with a call on a line not in the directory.
TEST_F(ToolsTest, BillAllBillsEverySubscriberItCanAndNamesTheOthers) {
    subscriber(101, "Первый");
    subscriber(102, "Второй");
    subscriber(103, "Третий");
    call(101, "2024-05-10", "1234567", "00:01:00");
    call(102, "2024-05-10", "1234567", "00:01:00", "07"); // line 07 is in no directory
    call(103, "2024-05-10", "1234567", "00:02:00");
    const Outcome r = tool("kvo-bill", {"--all"});
    // Status 3 marks a partial bill. 101 and 103 are billed, and 102 is left out and named on the
    // single stderr line with СО=07. The grand total 1,50 is the billed 1 + 2 minutes at 0.50.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("Абонент: 101 - Первый"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Абонент: 103 - Третий"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Абонент: 102"), std::string::npos);
    EXPECT_NE(r.out.find("Итого по всем абонентам: " + rubles("1,50")), std::string::npos);
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("kvo-bill: 102: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("СО=07"), std::string::npos) << r.err;
}

// A "|" in a name added a field to the text output; a line break split a row.
TEST_F(ToolsTest, TextOutputEscapesSeparatorsAndLineBreaks) {
    subscriber(101, "Склад|1\nэтаж");
    call(101, "2024-05-10", "1234567", "00:01:00");
    const Outcome search = tool("kvo-report", {"search"});
    ASSERT_EQ(search.status, 0) << search.err;
    // search prints eight |-separated fields; the name's | and line break are escaped, so the row
    // stays one line.
    EXPECT_EQ(search.out, "10.05.2024|10:00:00|101|Склад\\|1\\nэтаж|1234567|00:01:00|01|NA\n");
    const Outcome bill = tool("kvo-bill", {"--all"});
    EXPECT_NE(bill.out.find("Абонент: 101 - Склад\\|1\\nэтаж\n"), std::string::npos) << bill.out;
    const Outcome list = tool("kvo-report", {"subscribers"});
    EXPECT_EQ(list.out, "101|Склад\\|1\\nэтаж\n");
}

// An empty result with --html exited 0, so cron sent last month's file on.
TEST_F(ToolsTest, EmptyReportsEndWithNothingFoundAndKeepTheOldFile) {
    subscriber(101, "Первый");
    const fs::path old = dir / "report.html";
    std::ofstream(old) << "last month";
    // Each report finds no rows and must end with status 4 and one stderr line, leaving
    // report.html as it was.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"search", "--ext", "101", "--html", old.string()},
          {"bill", "--ext", "101", "--html", old.string()},
          {"journal", "--html", old.string()}}) {
        const Outcome r = tool("kvo-report", args);
        EXPECT_EQ(r.status, 4) << args[0] << ": " << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_EQ(readFile(old), "last month");
    }
    // Status 4 also applies without --html: no calls for 102, an empty book, and a bill for a
    // subscriber without calls.
    EXPECT_EQ(tool("kvo-report", {"search", "--ext", "102"}).status, 4);
    EXPECT_EQ(tool("kvo-report", {"book", "--format", "json"}).status, 4);
    EXPECT_EQ(tool("kvo-bill", {"--ext", "101"}).status, 4);
}

// kvo-ini said nothing for a missing file or key and wrote "₽" as "?".
TEST_F(ToolsTest, KvoIniSaysWhatFailedAndRefusesTextWindows1251Lacks) {
    const std::string ini = (dir / "Kvo_main.ini").string();
    const Outcome noFile = tool("kvo-ini", {(dir / "none.ini").string(), "MAIN", "Active"});
    // A missing file or key ends with status 1 and a message naming it.
    EXPECT_EQ(noFile.status, 1);
    EXPECT_NE(noFile.err.find("none.ini: no such file"), std::string::npos) << noFile.err;
    const Outcome noKey = tool("kvo-ini", {ini, "MAIN", "Missing"});
    EXPECT_EQ(noKey.status, 1);
    EXPECT_NE(noKey.err.find("no key Missing in [MAIN]"), std::string::npos) << noKey.err;

    const std::string before = readFile(ini);
    // The rouble sign is refused with status 2 and a single line naming Windows-1251, and the file
    // stays byte for byte as before.
    const Outcome rouble = tool("kvo-ini", {ini, "Tarifikator", "Currency", "₽"});
    EXPECT_EQ(rouble.status, 2);
    EXPECT_EQ(lineCount(rouble.err), 1);
    EXPECT_NE(rouble.err.find("Windows-1251"), std::string::npos) << rouble.err;
    EXPECT_EQ(readFile(ini), before);

    // Cyrillic text and № are stored and read back unchanged.
    ASSERT_EQ(tool("kvo-ini", {ini, "Tarifikator", "Name", "Связь №1"}).status, 0);
    EXPECT_EQ(tool("kvo-ini", {ini, "Tarifikator", "Name"}).out, "Связь №1\n");
}

// A UTF-8 price list without a byte-order mark was stored as mojibake.
TEST_F(ToolsTest, TariffImportReadsUtf8WithoutAMark) {
    const fs::path list = dir / "prices.txt";
    // UTF-8 without a byte-order mark, fields separated by |, prices with a decimal comma.
    std::ofstream(list) << "8812|Санкт-Петербург|3,5|\r\n8495|Москва|2,5|\r\n";
    const Outcome r = tool("kvo-tariffs", {"import", "1", list.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // A new Database handle is opened after the tool ran, replacing the one from SetUp.
    db = std::make_unique<kvo::Database>((dir / "Base").string());
    EXPECT_EQ(db->queryValue("SELECT ZONE FROM TARIF WHERE SIGN='8812'", ""), "Санкт-Петербург");
    // Windows-1251 stays Windows-1251.
    std::ofstream(list, std::ios::binary) << "8313|\xCA\xE8\xE5\xE2|1|\r\n";
    // The raw bytes written above must come back as the zone name compared on the next line.
    ASSERT_EQ(tool("kvo-tariffs", {"import", "1", list.string()}).status, 0);
    EXPECT_EQ(db->queryValue("SELECT ZONE FROM TARIF WHERE SIGN='8313'", ""), "Киев");
    // CONTRA has only carrier 1, so importing for carrier 9 ends with status 3.
    EXPECT_EQ(tool("kvo-tariffs", {"import", "9", list.string()}).status, 3); // no carrier 9
}

// "--" ended the options of two tools only; "--opt=value" and --version nowhere.
TEST_F(ToolsTest, EveryToolKnowsVersionTheEndMarkerAndBothOptionForms) {
    for (const char *name : {"kvo-bill", "kvo-report", "kvo-ini", "kvo-sql", "kvo-tariffs",
                             "kvo-capture", "kvo-install", "kvo-import"}) {
        // run is called directly, so no directory is prepended; the output is the name, " (KVO) "
        // and KVO_VERSION on one line.
        const Outcome v = run(name, {"--version"}, dir / "logs");
        EXPECT_EQ(v.status, 0) << name;
        EXPECT_EQ(v.out, std::string(name) + " (KVO) " KVO_VERSION "\n");
    }
    subscriber(101, "Первый");
    call(101, "2024-05-10", "1234567", "00:01:00");
    // The =-joined and the separate option forms must give the same single result line.
    const std::string a = tool("kvo-report", {"search", "--ext=101", "--dial=123"}).out;
    EXPECT_EQ(a, tool("kvo-report", {"search", "--ext", "101", "--dial", "123"}).out);
    EXPECT_EQ(lineCount(a), 1);
    // kvo-sql takes the program directory, like every other tool, and a Base/ folder still.
    EXPECT_EQ(tool("kvo-sql", {"SELECT NAME FROM EXT"}).out, "Первый\n");
    // After "--", the Base path is positional, and kvo-sql accepts a Base folder as well as a
    // program directory.
    EXPECT_EQ(
        run("kvo-sql", {"--", (dir / "Base").string(), "SELECT EXT FROM EXT"}, dir / "logs").out,
        "101\n");
    // After "--", -x.ini is a file name and is reported as missing, not as an unknown option.
    const Outcome dashed = tool("kvo-ini", {"--", "-x.ini", "A", "B"});
    EXPECT_NE(dashed.err.find("-x.ini: no such file"), std::string::npos) << dashed.err;
}

// kvo-install read its own command line: "--postgresql=CONNECTION" was an unknown option, a
// wrong argument printed the whole usage, and libpq's message took two lines.
TEST_F(ToolsTest, InstallerReadsTheSharedCommandLine) {
    const std::string target = (dir / "Prog").string();
    // A second positional argument is refused with status 2 and one line starting with the tool's
    // name; an empty --postgresql= value is refused the same way.
    const Outcome extra = run("kvo-install", {target, "second"}, dir / "logs");
    EXPECT_EQ(extra.status, 2);
    EXPECT_EQ(lineCount(extra.err), 1) << extra.err;
    EXPECT_EQ(extra.err.rfind("kvo-install: ", 0), 0u) << extra.err;
    EXPECT_EQ(run("kvo-install", {"--postgresql=", target}, dir / "logs").status, 2);

    // A server that is not there: the connection fails at once on a missing socket folder.
    const std::string connection = "host=" + (dir / "no-server").string() + " dbname=kvo";
    // A failed connection gives status 1 and a single stderr line, however long the client
    // library's message is.
    const Outcome failed = run("kvo-install", {"--postgresql=" + connection, target}, dir / "logs");
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_EQ(lineCount(failed.err), 1) << failed.err;
    EXPECT_EQ(failed.err.rfind("kvo-install: ", 0), 0u) << failed.err;
}

// Each list's columns are found in its directory's statement by name: a statement that loses
// one must fail loudly, not print a shifted row.
TEST_F(ToolsTest, EveryListPrintsItsDocumentedColumns) {
    subscriber(101, "Первый");
    // Each list's CSV header; a list with no rows may end with status 4, but its header must still
    // be printed.
    const std::vector<std::pair<std::string, std::string>> lists = {
        {"zones", "carrier,prefix,zone,price"},
        {"lines", "line,name,carrier"},
        {"subscribers", "extension,name"},
        {"book", "number,name,town,street,house,flat"},
        {"carriers", "carrier,name,full_name,address,phone"},
        {"journal", "id,line"},
    };
    for (const auto &[kind, header] : lists) {
        const Outcome r = tool("kvo-report", {kind, "--format=csv"});
        EXPECT_TRUE(r.status == 0 || r.status == 4) << kind << ": " << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")), header) << kind;
    }
    // JSON gives the carrier number unquoted and empty text fields as null.
    EXPECT_EQ(tool("kvo-report", {"carriers", "--format", "json"}).out,
              "{\"carrier\":1,\"name\":\"Связь\",\"full_name\":null,\"address\":null,"
              "\"phone\":null}\n");
}

// What a spreadsheet or script reads: Python's csv and json give back the stored values.
TEST_F(ToolsTest, CsvAndJsonReadBackToTheStoredValues) {
    if (std::system("python3 -c '' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3 is not installed";
    // One name that combines a quote, a comma, | and a line break, so every form's escaping is
    // read back at once.
    const std::string name = "Отдел \"Снабжение\", 2|3\nэтаж";
    subscriber(101, name);
    call(101, "2024-05-10", "84951234567", "00:02:30");
    const fs::path csv = dir / "out.csv", json = dir / "out.json", check = dir / "check.py";
    {
        const Outcome r = tool("kvo-report", {"search", "--format", "csv"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::ofstream(csv, std::ios::binary) << r.out;
        std::ofstream(json, std::ios::binary)
            << tool("kvo-report", {"search", "--format", "json"}).out;
    }
    // The name goes to a file, so the script compares against it without any shell quoting.
    std::ofstream(dir / "name.txt", std::ios::binary) << name;
    // The script checks for exactly one row in each form and the CSV column order. It also checks
    // that JSON gives duration as the number 150 where CSV has the text 150.
    std::ofstream(check) << R"(import csv, json, sys
rows = list(csv.DictReader(open(sys.argv[1], newline='', encoding='utf-8')))
objs = [json.loads(l) for l in open(sys.argv[2], encoding='utf-8')]
assert len(rows) == 1 and len(objs) == 1, (rows, objs)
name = open(sys.argv[3], encoding='utf-8', newline='').read()
want = {'date': '2024-05-10', 'time': '10:00:00', 'extension': '101', 'name': name,
        'number': '84951234567', 'duration': '150', 'line': '01', 'type': 'NA'}
assert rows[0] == want, rows[0]
assert list(rows[0].keys()) == list(want.keys())
assert objs[0] == dict(want, duration=150), objs[0]
)";
    const std::string cmd = "python3 '" + check.string() + "' '" + csv.string() + "' '" +
                            json.string() + "' '" + (dir / "name.txt").string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << readFile(csv);

    // The bill: calls with the subscriber as a column, amounts with a dot, NULL as empty.
    const Outcome bill = tool("kvo-bill", {"--ext", "101", "--format", "csv"});
    // 2:30 on the 495 tariff at 2.00 a minute costs 5.00; info is NULL and written empty.
    EXPECT_EQ(bill.out, "extension,name,line,date,time,number,duration,cost,zone,info\r\n"
                        "101,\"Отдел \"\"Снабжение\"\", 2|3\nэтаж\",01,2024-05-10,10:00:00,"
                        "84951234567,150,5.00,Москва,\r\n");
    const Outcome billJson = tool("kvo-bill", {"--ext", "101", "--format", "json", "--totals"});
    EXPECT_EQ(billJson.out, "{\"extension\":\"101\",\"name\":\"Отдел \\\"Снабжение\\\", "
                            "2|3\\nэтаж\",\"calls\":1,\"total\":5.00}\n");
    const Outcome zones = tool("kvo-report", {"zones", "--carrier", "1", "--format", "csv"});
    EXPECT_NE(zones.out.find("carrier,prefix,zone,price\r\n"), std::string::npos) << zones.out;
    // Zone rows show the carrier by its name.
    EXPECT_NE(zones.out.find("Связь,495,Москва,2"), std::string::npos) << zones.out;
    const Outcome chart = tool("kvo-report", {"stat", "--tag", "0", "--format", "json"});
    EXPECT_EQ(chart.status, 0) << chart.err;
    // stat --tag 0 as JSON counts the single call as value 1.
    EXPECT_NE(chart.out.find("\"value\":1}"), std::string::npos) << chart.out;
}

} // namespace
