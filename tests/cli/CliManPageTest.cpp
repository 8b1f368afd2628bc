// orrery-cli's manual page beside its --help: the same options on both, and the program's
// version in the page's title.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cli/TCliOptions.h"

namespace {

using TNames = std::set<std::string>;

// "-x" and "--long-name" wherever they stand, but not "-vv", nor the "-key" of "public-key".
TNames OptionsIn(const std::string& Text) {
  static const std::regex Option(
      R"((?:^|[\s,(\[])(--[a-z0-9][a-z0-9.-]*[a-z0-9]|-[A-Za-z0-9])(?![A-Za-z0-9]))");
  TNames Found;
  for (std::sregex_iterator It(Text.begin(), Text.end(), Option), End; It != End; ++It)
    Found.insert((*It)[1]);
  return Found;
}

// The page's entries are the lines after each .TP, in bold and italics, with "\-" for "-".
TNames OptionsOfThePage(const std::string& Page) {
  std::istringstream Lines(Page);
  std::string Headings;
  std::string Line;
  for (bool Heading = false; std::getline(Lines, Line); Heading = Line == ".TP")
    if (Heading) Headings += Line + "\n";
  Headings = std::regex_replace(Headings, std::regex(R"(\\f[BIRP])"), "");
  return OptionsIn(std::regex_replace(Headings, std::regex(R"(\\-)"), "-"));
}

std::string NotIn(const TNames& From, const TNames& In) {
  std::string Names;
  for (const std::string& Name : From)
    if (In.count(Name) == 0) Names += " " + Name;
  return Names;
}

TEST(CliManPage, HasTheOptionsOfTheHelpAndTheVersion) {
  std::ifstream File(ORRERY_CLI_MAN_PAGE);
  ASSERT_TRUE(File) << ORRERY_CLI_MAN_PAGE;
  std::stringstream Page;
  Page << File.rdbuf();
  const TNames Help = OptionsIn(CliHelpText());
  const TNames Man = OptionsOfThePage(Page.str());
  // The reading of both finds the unusual spellings: a digit, a dot, a long name's dashes.
  for (const char* Name : {"-0", "--tlsv1.2", "--http2-prior-knowledge", "-X"})
    EXPECT_TRUE(Help.count(Name) == 1 && Man.count(Name) == 1) << Name;
  EXPECT_EQ(NotIn(Help, Man), "") << "listed by --help, not in " << ORRERY_CLI_MAN_PAGE;
  EXPECT_EQ(NotIn(Man, Help), "") << "in " << ORRERY_CLI_MAN_PAGE << ", not listed by --help";

  std::string Title;
  std::getline(Page, Title);
  static const std::regex Shape(
      R"re(\.TH ORRERY-CLI 1 "\d{4}-\d\d-\d\d" "Orrery ([^"]+)" "User Commands")re");
  std::smatch Version;
  ASSERT_TRUE(std::regex_match(Title, Version, Shape)) << Title;
  EXPECT_EQ("orrery-cli " + Version[1].str() + "\n", CliVersionText());
}

}  // namespace
