/*
 * Sorts a tool's arguments into run, help or refuse, then turns that verdict into output and an
 * exit code. check_cli_args only fills a CliCheck and prints nothing; answer_cli_check acts on it,
 * taking the refusal's wording from cli_refusal_text. An empty result means the tool goes on.
 */
#include "base/cli_args.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace lum {

namespace {

// Judges the shape only: digits and dots after the '-', with at least one digit. "-30" and "-.5"
// pass, "-" and "-." do not, and "-1e5" is looked up as an option.
bool is_number_word(std::string_view a) {
    if (a.size() < 2 || a[0] != '-') return false;
    return std::all_of(a.begin() + 1, a.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
           a.find_first_of("0123456789") != std::string_view::npos;
}

}  // namespace

CliCheck check_cli_args(std::span<const char* const> args, std::span<const CliOption> options) {
    CliCheck out;
    // Help wins over any fault, wherever it stands, even where a value was expected.
    for (const char* a : args)
        if (std::string_view(a) == "--help" || std::string_view(a) == "-h") {
            out.ask = CliCheck::Ask::Help;
            return out;
        }
    auto refuse = [&](CliCheck::Fault f, std::string_view word) {
        out.ask = CliCheck::Ask::Refuse;
        out.fault = f;
        out.word = word;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a.size() < 2 || a[0] != '-' || is_number_word(a)) continue;
        const auto known = std::find_if(options.begin(), options.end(), [&](const CliOption& o) { return o.name == a; });
        if (known == options.end()) {
            // Only the first fault is kept, but the scan goes on so that a later "--lang" still
            // counts: with that option in the table, "--halp --lang fr" refuses "--halp" in
            // French.
            if (out.ask == CliCheck::Ask::Run) refuse(CliCheck::Fault::UnknownOption, a);
            continue;
        }
        if (!known->takes_value) continue;
        // A value is any next word but another option: "--save-cvx --fusion" names no file.
        const bool has_value = i + 1 < args.size() && !std::string_view(args[i + 1]).starts_with("--");
        if (!has_value) {
            if (out.ask == CliCheck::Ask::Run) refuse(CliCheck::Fault::MissingValue, a);
            continue;
        }
        // Stepping past the value keeps it from being checked as an option itself, so a value may
        // start with a single '-'.
        const std::string_view v = args[++i];
        if (a == "--lang") {
            if (v == "fr") out.lang = Lang::Fr;
            else if (v == "en") out.lang = Lang::En;
            else if (out.ask == CliCheck::Ask::Run) refuse(CliCheck::Fault::UnknownLang, v);
        }
    }
    return out;
}

CliCheck check_cli_args(int argc, char** argv, std::span<const CliOption> options) {
    std::vector<const char*> args;
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    return check_cli_args(args, options);
}

std::string cli_refusal_text(const CliCheck& c) {
    switch (c.fault) {
        case CliCheck::Fault::UnknownOption: return trf("option inconnue : {}", "unknown option: {}", c.word);
        case CliCheck::Fault::MissingValue: return trf("{} attend une valeur", "{} needs a value", c.word);
        case CliCheck::Fault::UnknownLang: return trf("langue inconnue : {} (fr ou en)", "unknown language: {} (fr or en)", c.word);
        case CliCheck::Fault::None: break;
    }
    return {};
}

std::optional<int> answer_cli_check(const CliCheck& c, std::string_view tool, std::string_view usage) {
    // Set before the refusal is put into words, because trf picks its text by the current
    // language.
    if (c.lang) set_current_lang(*c.lang);
    switch (c.ask) {
        case CliCheck::Ask::Run: return std::nullopt;
        case CliCheck::Ask::Help:
            std::fwrite(usage.data(), 1, usage.size(), stdout);
            return 0;
        case CliCheck::Ask::Refuse: {
            const std::string line = fmt::format("{}: {}\n", tool, cli_refusal_text(c));
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fwrite(usage.data(), 1, usage.size(), stderr);
            return 2;
        }
    }
    return std::nullopt;
}

}  // namespace lum
