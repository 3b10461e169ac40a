#pragma once
// Company-wide runs of the tools on a PostgreSQL server that keeps several offices. "--office A"
// runs on office A alone, and prints byte for byte what a program directory of office A prints;
// "--office A,B" and "--all-offices" ([Database] offices= of the program directory) run the
// tool once per office and print every office's rows, each with its office: a first column
// "office" in CSV and JSON, a heading line "== office A ==" before each office's block in text.
#include <string>
#include <vector>

#include "arguments.h"
#include "output.h"

namespace kvo::cli {

struct OfficeOptions {
    std::vector<std::string> offices; // --office, as given
    bool all = false;                 // --all-offices
    bool companyWide() const { return all || offices.size() > 1; }
    // The office of "--office A"; "" for none or several.
    std::string single() const { return !all && offices.size() == 1 ? offices.front() : ""; }
};

// Takes "--office VALUE", "--office=VALUE" and "--all-offices" out of args (those before "--"),
// so that the tool's own option table never meets them. Throws ArgumentError for a name that
// is not plain, a missing value, an option given twice, or both options.
OfficeOptions takeOfficeOptions(std::vector<std::string> &args);

// The offices a company-wide run covers: those named by --office, or for --all-offices those
// the program directory names (configured, from [Database] offices= of mainIniFile). Throws
// ArgumentError when --all-offices finds none.
std::vector<std::string> officesToRun(const OfficeOptions &choice,
                                      const std::vector<std::string> &configured,
                                      const std::string &mainIniFile);

// Runs a tool that takes the office options: takes them out of the command line into offices
// (rest keeps the other arguments, for runPerOffice), then reads the rest as runTool does. A
// wrong office option is answered as runTool answers a wrong argument.
int runOfficeTool(const Tool &tool, int argc, char **argv, const KnownOptions &known,
                  OfficeOptions &offices, std::vector<std::string> &rest,
                  const std::function<int(const Arguments &)> &body);

// One office's output as it joins the company-wide one. first: the first office (its CSV
// header, with "office" in front, is kept; the others' are dropped).
std::string mergedOutput(Format format, const std::string &office, const std::string &output,
                         bool first);

// Runs this program (/proc/self/exe) with args and "--office NAME" for each office in turn,
// prints the merged output on stdout and each office's stderr lines prefixed "office NAME: ".
// The status: 2 (wrong arguments) at once; else the first failure's; else 0 when an office
// had rows, 4 when none had.
int runPerOffice(const std::vector<std::string> &args, const std::vector<std::string> &offices,
                 Format format);

} // namespace kvo::cli
