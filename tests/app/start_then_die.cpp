// Starts the program's state on a recording as the program does (start-up settings, the profile
// layout applied), then, before any frame is drawn, dies of an abort, or waits until its input
// closes and only then dies: a start that dies while it applies the layout, or one that is slow.
// With --die-in-extras it dies instead as it applies what the recording's own file stores beside
// it (a cvx file's aliases and laps), after the layout.
// Usage: start-then-die RECORDING [--wait | --die-in-extras]. Prints "started" once the layout is
// applied.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <imgui.h>

#include "app/app.h"
#include "base/cli_args.h"
#include "platform/fonts.h"
#include "shell/layout_start.h"

int main(int argc, char** argv) {
    constexpr char kUsage[] = "usage: start-then-die RECORDING [--wait | --die-in-extras]\n";
    lum::set_current_lang(lum::Lang::En);
    static constexpr lum::CliOption kOptions[] = {{"--wait"}, {"--die-in-extras"}};
    if (const auto code = lum::answer_cli_check(lum::check_cli_args(argc, argv, kOptions), "start-then-die", kUsage))
        return *code;
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const bool wait = argc > 2 && std::strcmp(argv[2], "--wait") == 0;
    if (argc > 2 && std::strcmp(argv[2], "--die-in-extras") == 0) {
        lum::g_start_phase_reached = [](lum::StartPhase phase) {
            if (phase != lum::StartPhase::Extras) return;
            std::printf("started\n");
            std::fflush(stdout);
            std::abort();
        };
    }
    ImGui::CreateContext(lum::ui::shared_font_atlas());
    const std::unique_ptr<lum::AppState> app = lum::app_creator(std::filesystem::path(argv[1]));
    std::printf("started\n");
    std::fflush(stdout);
    if (wait)
        while (std::fgetc(stdin) != EOF) {
        }
    std::abort();
}
