#include "platform/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <imgui_internal.h>
#include <stb/stb_truetype.h>

#include "base/text_fit.h"
#include "platform/font_bake.h"
#include "platform/ui.h"

// Embedded at build time from the system font files.
extern "C" {
extern const unsigned char lum_embed_dejavu_sans[];
extern const unsigned long lum_embed_dejavu_sans_size;
extern const unsigned char lum_embed_dejavu_sans_bold[];
extern const unsigned long lum_embed_dejavu_sans_bold_size;
extern const unsigned char lum_embed_dejavu_sans_mono[];
extern const unsigned long lum_embed_dejavu_sans_mono_size;
extern const unsigned char lum_embed_symbola[];
extern const unsigned long lum_embed_symbola_size;
// The atlas baked by the build (font_bake.h), carried by the program and the GUI tests; the tool
// that bakes it has none.
[[gnu::weak]] extern const unsigned char lum_embed_font_atlas[];
[[gnu::weak]] extern const unsigned long lum_embed_font_atlas_size;
}

namespace lum::ui {

namespace {

ImFont* g_fonts[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
ImFont* g_display[kMonoDisplaySizes.size()] = {};

// The large mono faces hold what numbers and units are written with: ASCII, Latin-1, Greek,
// dashes and the letterlike symbols; a text with another character falls back to the mono font.
const ImWchar kDisplayRanges[] = {0x0020, 0x017F, 0x0370, 0x03FF, 0x2010, 0x2044, 0x2070, 0x209F, 0x2100, 0x2133, 0};

// Latin, Greek, punctuation, super/subscripts, letterlike, arrows, maths, technical, boxes,
// shapes, symbols, dingbats and the full-width plus.
const ImWchar kRanges[] = {
    0x0020, 0x024F, 0x02B0, 0x036F, 0x0370, 0x03FF, 0x1D00, 0x1DBF, 0x2000, 0x20CF, 0x2100, 0x214F,
    0x2190, 0x23FF, 0x2500, 0x27BF, 0x27F0, 0x27FF, 0x2900, 0x297F, 0x2B00, 0x2BFF, 0xFF00, 0xFFEF, 0,
};

struct CustomGlyph {
    int rect_id;
    char32_t cp;
    float size;
};

// The faces' own underscore is a hairline on the last row of the descent: faint at the small
// sizes, and cut wherever a text is clipped to its line. Ours is a full bar inside the line.
struct Underscore {
    int width = 1, height = 1;
    float advance = 1.0f, y = 0.0f;
};
Underscore underscore_for(const unsigned char* data, float px) {
    stbtt_fontinfo info;
    Underscore u;
    if (stbtt_InitFont(&info, data, 0) == 0) return u;
    const float scale = stbtt_ScaleForPixelHeight(&info, px);
    int ascent = 0, descent = 0, gap = 0, advance = 0, lsb = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    stbtt_GetCodepointHMetrics(&info, '_', &advance, &lsb);
    u.advance = float(advance) * scale;
    u.width = std::max(1, int(std::lround(u.advance)));
    u.height = std::max(1, int(std::lround(px / 11.0f)));
    // The toolkit's baseline: its ascent rule, rounded.
    const float base = std::floor(float(ascent) * scale + 1.0f);
    u.y = std::min(base + 1.0f, std::floor(px) - float(u.height));
    return u;
}

// Paints an alpha mask into the atlas's coverage; every glyph is white, the texture data in
// colour (when asked for) is made from it.
void blit_alpha(unsigned char* alpha, int tex_w, int x0, int y0, int w, int h, const std::vector<unsigned char>& a) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) alpha[(y0 + y) * tex_w + (x0 + x)] = a[std::size_t(y * w + x)];
}

// Coverage of a point by a thick line segment, for the two glyphs drawn by hand.
float segment_cover(float px, float py, float ax, float ay, float bx, float by, float half_width) {
    float vx = bx - ax, vy = by - ay;
    float t = std::clamp(((px - ax) * vx + (py - ay) * vy) / std::max(vx * vx + vy * vy, 1e-6f), 0.0f, 1.0f);
    float dx = px - (ax + t * vx), dy = py - (ay + t * vy);
    float d = std::sqrt(dx * dx + dy * dy);
    return std::clamp(half_width + 0.5f - d, 0.0f, 1.0f);
}

struct Seg {
    float ax, ay, bx, by;
};

// Ice cube: the outline of a cube seen from above at an angle, with a highlight stroke.
std::vector<Seg> ice_cube_segments() {
    return {{0.15f, 0.35f, 0.55f, 0.20f}, {0.55f, 0.20f, 0.85f, 0.32f}, {0.85f, 0.32f, 0.45f, 0.47f},
            {0.45f, 0.47f, 0.15f, 0.35f}, {0.15f, 0.35f, 0.15f, 0.72f}, {0.45f, 0.47f, 0.45f, 0.85f},
            {0.85f, 0.32f, 0.85f, 0.68f}, {0.15f, 0.72f, 0.45f, 0.85f}, {0.45f, 0.85f, 0.85f, 0.68f},
            {0.25f, 0.50f, 0.25f, 0.62f}};
}

// Abacus: a frame, three rods and beads.
std::vector<Seg> abacus_segments() {
    std::vector<Seg> s = {{0.12f, 0.15f, 0.88f, 0.15f}, {0.12f, 0.85f, 0.88f, 0.85f}, {0.12f, 0.15f, 0.12f, 0.85f},
                          {0.88f, 0.15f, 0.88f, 0.85f}};
    const float rods[3] = {0.33f, 0.50f, 0.67f};
    const float beads[3][2] = {{0.30f, 0.42f}, {0.55f, 0.70f}, {0.25f, 0.62f}};
    for (int i = 0; i < 3; ++i) {
        s.push_back({0.12f, rods[i], 0.88f, rods[i]});
        for (float b : beads[i]) s.push_back({b - 0.05f, rods[i], b + 0.05f, rods[i]});
    }
    return s;
}

// Full-width plus: neither DejaVu nor Symbola has it.
std::vector<Seg> full_width_plus_segments() {
    return {{0.18f, 0.55f, 0.82f, 0.55f}, {0.50f, 0.23f, 0.50f, 0.87f}};
}

std::vector<unsigned char> draw_segments(const std::vector<Seg>& segs, int w, int h, float stroke) {
    std::vector<unsigned char> a(std::size_t(w * h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float c = 0.0f;
            for (std::size_t i = 0; i < segs.size(); ++i) {
                const Seg& s = segs[i];
                // Beads (the short pieces after the rods) are drawn thicker.
                bool bead = segs.size() > 10 && i >= 4 && (i - 4) % 3 != 0;
                float hw = bead ? stroke * 2.2f : stroke;
                c = std::max(c, segment_cover(float(x) + 0.5f, float(y) + 0.5f, s.ax * float(w), s.ay * float(h),
                                              s.bx * float(w), s.by * float(h), hw));
            }
            a[std::size_t(y * w + x)] = (unsigned char)std::lround(c * 255.0f);
        }
    return a;
}

std::vector<unsigned char> render_symbola(const stbtt_fontinfo& info, char32_t cp, int w, int h, float px) {
    std::vector<unsigned char> out(std::size_t(w * h), 0);
    if (stbtt_FindGlyphIndex(&info, int(cp)) == 0) return out;
    float scale = stbtt_ScaleForMappingEmToPixels(&info, px);
    int x0, y0, x1, y1;
    stbtt_GetCodepointBitmapBox(&info, int(cp), scale, scale, &x0, &y0, &x1, &y1);
    int gw = x1 - x0, gh = y1 - y0;
    if (gw <= 0 || gh <= 0) return out;
    // Shrink glyphs that do not fit the box.
    if (gw > w || gh > h) {
        float k = std::min(float(w) / float(gw), float(h) / float(gh));
        scale *= k;
        stbtt_GetCodepointBitmapBox(&info, int(cp), scale, scale, &x0, &y0, &x1, &y1);
        gw = std::min(x1 - x0, w);
        gh = std::min(y1 - y0, h);
    }
    std::vector<unsigned char> g(std::size_t(gw * gh), 0);
    stbtt_MakeCodepointBitmap(&info, g.data(), gw, gh, gw, scale, scale, int(cp));
    int ox = (w - gw) / 2, oy = (h - gh) / 2;
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x) out[std::size_t((oy + y) * w + ox + x)] = g[std::size_t(y * gw + x)];
    return out;
}

// Adds a font read from the program's own bytes. The atlas copies bytes it does not own, 3 MiB for
// every size of the symbol font, which took a good part of the atlas's build; it reads them in place
// instead, and is told afterwards that they are not its own to free.
ImFont* add_embedded_font(ImFontAtlas& atlas, const unsigned char* data, unsigned long size, float px,
                          ImFontConfig cfg, const ImWchar* ranges) {
    cfg.FontDataOwnedByAtlas = true;
    ImFont* f = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data), int(size), px, &cfg, ranges);
    atlas.ConfigData.back().FontDataOwnedByAtlas = false;
    return f;
}

}  // namespace

const ImWchar* glyph_ranges() { return kRanges; }

ImFont* font(Font f) {
    ImFont* p = g_fonts[int(f)];
    if (p != nullptr && ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().Fonts == p->ContainerAtlas) return p;
    return ImGui::GetFont();
}

ImFont* mono_font_for(float size, std::string_view text) {
    for (std::size_t i = 0; i < kMonoDisplaySizes.size(); ++i) {
        ImFont* f = g_display[i];
        if (f == nullptr || kMonoDisplaySizes[i] != size) continue;
        if (ImGui::GetCurrentContext() == nullptr || ImGui::GetIO().Fonts != f->ContainerAtlas) return nullptr;
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            unsigned int c = 0;
            const int n = ImTextCharFromUtf8(&c, p, end);
            if (n <= 0) break;
            p += n;
            if (c >= 0x20 && f->FindGlyphNoFallback(ImWchar(c)) == nullptr) return nullptr;
        }
        return f;
    }
    return nullptr;
}

namespace {

// Adds the fonts and the custom glyphs' rectangles; what they are painted with is listed in
// `custom`. Builds nothing.
void add_fonts(ImFontAtlas& atlas, std::vector<CustomGlyph>& custom) {
    struct Spec {
        const unsigned char* data;
        unsigned long size;
        float px;
    };
    const Spec specs[5] = {
        {lum_embed_dejavu_sans, lum_embed_dejavu_sans_size, 13.0f},
        {lum_embed_dejavu_sans_bold, lum_embed_dejavu_sans_bold_size, 13.0f},
        {lum_embed_dejavu_sans, lum_embed_dejavu_sans_size, 16.0f},
        {lum_embed_dejavu_sans, lum_embed_dejavu_sans_size, 11.0f},
        {lum_embed_dejavu_sans_mono, lum_embed_dejavu_sans_mono_size, 12.5f},
    };
    atlas.Clear();
    const auto& cps = mapped_code_points();
    for (int i = 0; i < 5; ++i) {
        ImFontConfig cfg;
        cfg.OversampleH = 2;
        cfg.OversampleV = 1;
        ImFont* f = add_embedded_font(atlas, specs[i].data, specs[i].size, specs[i].px, cfg, kRanges);
        ImFontConfig merge;
        merge.MergeMode = true;
        merge.OversampleH = 1;
        add_embedded_font(atlas, lum_embed_symbola, lum_embed_symbola_size, specs[i].px, merge, kRanges);
        g_fonts[i] = f;
        int side = int(std::lround(specs[i].px));
        int plus = atlas.AddCustomRectFontGlyph(f, ImWchar(0xFF0B), side, side, float(side) + 1.0f,
                                                ImVec2(0.5f, std::round(specs[i].px * 0.08f)));
        custom.push_back({plus, 0xFF0B, specs[i].px});
        const Underscore u = underscore_for(specs[i].data, specs[i].px);
        const int bar = atlas.AddCustomRectFontGlyph(f, ImWchar('_'), u.width, u.height, u.advance, ImVec2(0.0f, u.y));
        custom.push_back({bar, U'_', specs[i].px});
        for (std::size_t k = 0; k < cps.size(); ++k) {
            int id = atlas.AddCustomRectFontGlyph(f, ImWchar(kPrivateUseBase + k), side, side, float(side) + 1.0f,
                                                  ImVec2(0.5f, std::round(specs[i].px * 0.08f)));
            custom.push_back({id, cps[k], specs[i].px});
        }
    }
    for (std::size_t i = 0; i < kMonoDisplaySizes.size(); ++i) {
        ImFontConfig cfg;
        cfg.OversampleH = 1;
        cfg.OversampleV = 1;
        g_display[i] = add_embedded_font(atlas, lum_embed_dejavu_sans_mono, lum_embed_dejavu_sans_mono_size,
                                         kMonoDisplaySizes[i], cfg, kDisplayRanges);
    }
}

void build_and_paint(ImFontAtlas& atlas, const std::vector<CustomGlyph>& custom) {
    atlas.Build();

    unsigned char* pixels = nullptr;
    int tw = 0, th = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &tw, &th);
    stbtt_fontinfo info;
    bool have_symbola = stbtt_InitFont(&info, lum_embed_symbola, 0) != 0;
    for (const CustomGlyph& g : custom) {
        const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(g.rect_id);
        if (r == nullptr || !r->IsPacked()) continue;
        std::vector<unsigned char> a;
        if (g.cp == U'_')
            a.assign(std::size_t(r->Width) * r->Height, 255);
        else if (g.cp == 0xFF0B)
            a = draw_segments(full_width_plus_segments(), r->Width, r->Height, std::max(0.5f, g.size / 22.0f));
        else if (g.cp == 0x1F9CA)
            a = draw_segments(ice_cube_segments(), r->Width, r->Height, std::max(0.6f, g.size / 20.0f));
        else if (g.cp == 0x1F9EE)
            a = draw_segments(abacus_segments(), r->Width, r->Height, std::max(0.55f, g.size / 24.0f));
        else if (have_symbola)
            a = render_symbola(info, g.cp, r->Width, r->Height, g.size);
        else
            continue;
        blit_alpha(pixels, tw, r->X, r->Y, r->Width, r->Height, a);
    }
}

}  // namespace

std::span<const std::uint8_t> baked_font_atlas() {
    if (&lum_embed_font_atlas_size == nullptr || lum_embed_font_atlas == nullptr) return {};
    return {lum_embed_font_atlas, std::size_t(lum_embed_font_atlas_size)};
}

void build_fonts(ImFontAtlas& atlas, std::span<const std::uint8_t> baked) {
    std::vector<CustomGlyph> custom;
    add_fonts(atlas, custom);
    if (baked.empty() || !restore_font_atlas(atlas, baked)) build_and_paint(atlas, custom);
}

void build_fonts(ImFontAtlas& atlas) { build_fonts(atlas, baked_font_atlas()); }

ImFontAtlas* shared_font_atlas() {
    static ImFontAtlas* atlas = [] {
        auto* a = new ImFontAtlas();
        build_fonts(*a);
        return a;
    }();
    return atlas;
}

}  // namespace lum::ui
