// bake-fonts OUT: builds the program's font atlas by rasterising its glyphs and writes it baked
// (platform/font_bake.h), for the build to carry inside the program.
#include <cstdio>
#include <cstdint>
#include <vector>

#include <imgui.h>

#include "base/cli_args.h"
#include "platform/font_bake.h"
#include "platform/fonts.h"

int main(int argc, char** argv) {
    constexpr char kUsage[] = "usage: bake-fonts OUT\n";
    lum::set_current_lang(lum::Lang::En);  // as the other tools, whose texts are English
    if (const auto code = lum::answer_cli_check(lum::check_cli_args(argc, argv, {}), "bake-fonts", kUsage)) return *code;
    if (argc != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    ImFontAtlas atlas;
    lum::ui::build_fonts(atlas, {});  // rasterised: this tool carries no baked atlas
    const std::vector<std::uint8_t> baked = lum::ui::bake_font_atlas(atlas);
    std::FILE* f = std::fopen(argv[1], "wb");
    if (baked.empty() || f == nullptr) {
        std::fprintf(stderr, "bake-fonts: cannot write %s\n", argv[1]);
        if (f != nullptr) std::fclose(f);
        return 1;
    }
    const bool ok = std::fwrite(baked.data(), 1, baked.size(), f) == baked.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "bake-fonts: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
