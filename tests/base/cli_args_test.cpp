/*
 * Checks how a command line is vetted before a tool acts on it, and how a refusal is worded. A
 * table of argument lists goes through check_cli_args, which answers run, help or refuse along
 * with the fault and the word at fault; cli_refusal_text then turns such a result into a message.
 * That message follows the current language, which is shared state, so the test that switches it
 * holds a guard.
 */
#include "base/cli_args.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/lang_guard.h"

namespace lum {
namespace {

// The flag tells whether the option takes a value: --heading uses up the word after it, while
// --model stands alone.
constexpr CliOption kOptions[] = {{"--lang", true}, {"--save-cvx", true}, {"--heading", true}, {"--model", false}};

TEST(CliArgs, HelpAnywhereUnknownWordsAndMissingValuesAreCaughtFirst) {
    using Ask = CliCheck::Ask;
    using Fault = CliCheck::Fault;
    struct Case {
        std::vector<const char*> args;
        Ask ask;
        Fault fault;
        const char* word;
    };
    const Case cases[] = {
        {{"run.csv", "--model"}, Ask::Run, Fault::None, ""},
        {{"--help"}, Ask::Help, Fault::None, ""},
        {{"out.csv", "-h"}, Ask::Help, Fault::None, ""},
        {{"--save-cvx", "--help"}, Ask::Help, Fault::None, ""},  // never a file named "--help"
        {{"--halp", "--help"}, Ask::Help, Fault::None, ""},      // help wins over a fault before it
        {{"--halp"}, Ask::Refuse, Fault::UnknownOption, "--halp"},
        {{"out.csv", "-x"}, Ask::Refuse, Fault::UnknownOption, "-x"},
        {{"out.csv", "--heading=30"}, Ask::Refuse, Fault::UnknownOption, "--heading=30"},
        {{"run.csv", "--save-cvx"}, Ask::Refuse, Fault::MissingValue, "--save-cvx"},
        {{"run.csv", "--save-cvx", "--model"}, Ask::Refuse, Fault::MissingValue, "--save-cvx"},
        {{"-", "out.csv"}, Ask::Run, Fault::None, ""},                 // standard input
        {{"out.csv", "-30", "--heading", "-12.5"}, Ask::Run, Fault::None, ""},  // numbers, a value
        {{"--save-cvx", "-odd.cvx"}, Ask::Run, Fault::None, ""},        // a value may start with one dash
        {{"--lang", "de"}, Ask::Refuse, Fault::UnknownLang, "de"},
        {{"--bad", "-y"}, Ask::Refuse, Fault::UnknownOption, "--bad"},  // the first fault is the one told
    };
    for (const Case& c : cases) {
        const CliCheck got = check_cli_args(c.args, kOptions);
        // Failures are labelled with the last argument only, which several rows share.
        const std::string where = c.args.empty() ? "" : c.args.back();
        EXPECT_EQ(got.ask, c.ask) << where;
        EXPECT_EQ(got.fault, c.fault) << where;
        EXPECT_EQ(got.word, c.word) << where;
    }
    // Without the option in the tool's list, even a known-looking word is unknown.
    EXPECT_EQ(check_cli_args(std::vector<const char*>{"--lang", "fr"}, {}).fault, Fault::UnknownOption);
}

TEST(CliArgs, TheRefusalSpeaksTheLanguageAsked) {
    test::LangGuard g(Lang::En);
    CliCheck c = check_cli_args(std::vector<const char*>{"--halp"}, kOptions);
    EXPECT_EQ(cli_refusal_text(c), "unknown option: --halp");
    // The unknown word comes first and is the fault reported, yet the --lang after it is still
    // read, so the refusal can be given in the language asked for.
    c = check_cli_args(std::vector<const char*>{"--halp", "--lang", "fr"}, kOptions);
    ASSERT_TRUE(c.lang);
    EXPECT_EQ(*c.lang, Lang::Fr);
    set_current_lang(*c.lang);
    EXPECT_EQ(cli_refusal_text(c), "option inconnue : --halp");
    // These arguments name no language; the French message comes from the current language set
    // above.
    c = check_cli_args(std::vector<const char*>{"x.csv", "--save-cvx"}, kOptions);
    EXPECT_EQ(cli_refusal_text(c), "--save-cvx attend une valeur");
}

}  // namespace
}  // namespace lum
