#pragma once
// The first look a command-line tool takes at its arguments, before it reads or writes anything:
// "--help" (or "-h") anywhere asks for the usage; a word that starts with '-' and is none of the
// tool's options is refused, and so is an option without its value, so that a tool never writes
// a file named after a word it did not understand. "-" alone (standard input) is an operand, and
// so is a negative number ("-30"), which a tool checks as it checks any operand.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/text.h"

namespace lum {

struct CliOption {
    std::string_view name;
    bool takes_value = false;
};

struct CliCheck {
    enum class Ask { Run, Help, Refuse } ask = Ask::Run;
    enum class Fault { None, UnknownOption, MissingValue, UnknownLang } fault = Fault::None;
    std::string word;          // the argument refused
    std::optional<Lang> lang;  // "--lang fr|en", when the tool has that option and it was given
};

// `args` without the program's name.
CliCheck check_cli_args(std::span<const char* const> args, std::span<const CliOption> options);
// As main receives them: argv[0] is the program's name.
CliCheck check_cli_args(int argc, char** argv, std::span<const CliOption> options);

// The refusal in the current language, e.g. "unknown option: --halp".
std::string cli_refusal_text(const CliCheck& check);

// Help: the usage on standard output, and 0. Refuse: "TOOL: refusal" and the usage on standard
// error, and 2. Run: none, the tool goes on. The language of "--lang" is taken first.
std::optional<int> answer_cli_check(const CliCheck& check, std::string_view tool, std::string_view usage);

}  // namespace lum
