// make-two-rate-ld OUT.ld [SECONDS]: writes the tests' two-rate MoTeC log (a 20 Hz ground speed and
// a 50 Hz engine speed that follows it), for screenshots of windows that pair channels by time.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/cli_args.h"
#include "base/files.h"
#include "support/ld_writer.h"

int main(int argc, char** argv) {
    constexpr char kUsage[] = "usage: make-two-rate-ld OUT.ld [SECONDS]\n";
    lum::set_current_lang(lum::Lang::En);  // as the other tools, whose texts are English
    if (const auto code = lum::answer_cli_check(lum::check_cli_args(argc, argv, {}), "make-two-rate-ld", kUsage))
        return *code;
    if (argc < 2 || argc > 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    double seconds = 60.0;
    if (argc == 3) {
        char* end = nullptr;
        seconds = std::strtod(argv[2], &end);
        if (end == argv[2] || *end != '\0' || !(seconds > 0.0 && seconds <= 3600.0)) {
            std::fprintf(stderr, "make-two-rate-ld: SECONDS must lie in (0, 3600]\n");
            return 2;
        }
    }
    const auto st = lum::write_file_atomic(argv[1], lum::test::build_ld(lum::test::two_rate_ld(seconds)).bytes);
    if (!st.ok()) {
        std::fprintf(stderr, "make-two-rate-ld: %s\n", st.error().c_str());
        return 1;
    }
    return 0;
}
