/*
 * Saves a built Dear ImGui font atlas as bytes and restores it without rasterising glyphs again.
 * bake_font_atlas writes a compressed part, with a fingerprint, the rectangles' places and the
 * glyph records, then the alpha texture as runs. restore_font_atlas takes an atlas given the same
 * fonts and settings, checks both parts to their end before it replaces texture and glyphs, and
 * leaves the rest to the toolkit's last build step. Values are stored as they lie in memory, so
 * writer and reader must share their layout.
 */
#include "platform/font_bake.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <optional>

#include <imgui_internal.h>

namespace lum::ui {

namespace {

constexpr char kMagic[8] = {'L', 'U', 'M', 'A', 'T', 'L', 'A', 'S'};
// Has to change with the layout that bake_font_atlas writes, so that bytes in the former layout
// are refused.
constexpr std::uint32_t kFormat = 1;

// 64-bit FNV-1a over a value's bytes in memory. Padding bytes could differ between equal values,
// so structs have to be added field by field.
struct Hash {
    std::uint64_t h = 14695981039346656037ull;
    template <class T>
    void add(const T& v) {
        unsigned char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
    }
};

// Stands in for the font's address, which differs from run to run; -1 for a font that is not in
// the atlas.
int font_index(const ImFontAtlas& atlas, const ImFont* f) {
    for (int i = 0; i < atlas.Fonts.Size; ++i)
        if (atlas.Fonts[i] == f) return i;
    return -1;
}

// Everything the toolkit's builder reads, but the font files' bytes: those travel in the same
// program as the baked atlas, from the same build.
std::uint64_t fingerprint(const ImFontAtlas& atlas) {
    Hash h;
    // Glyphs are stored as raw records, so a toolkit of another version or with another record
    // size must not match.
    h.add(std::int32_t(IMGUI_VERSION_NUM));
    h.add(std::uint32_t(sizeof(ImFontGlyph)));
    h.add(atlas.Flags);
    h.add(atlas.TexDesiredWidth);
    h.add(atlas.TexGlyphPadding);
    h.add(atlas.Fonts.Size);
    h.add(atlas.ConfigData.Size);
    for (const ImFontConfig& c : atlas.ConfigData) {
        h.add(c.FontDataSize);
        h.add(c.FontNo);
        h.add(c.SizePixels);
        h.add(c.OversampleH);
        h.add(c.OversampleV);
        h.add(c.PixelSnapH);
        h.add(c.GlyphExtraSpacing.x);
        h.add(c.GlyphExtraSpacing.y);
        h.add(c.GlyphOffset.x);
        h.add(c.GlyphOffset.y);
        h.add(c.GlyphMinAdvanceX);
        h.add(c.GlyphMaxAdvanceX);
        h.add(c.MergeMode);
        h.add(c.FontBuilderFlags);
        h.add(c.RasterizerMultiply);
        h.add(c.EllipsisChar);
        h.add(font_index(atlas, c.DstFont));
        // Ranges are pairs ended by a zero. The zero added after them marks where one config's
        // list ends, and is all that a null list adds.
        for (const ImWchar* r = c.GlyphRanges; r != nullptr && r[0] != 0; r += 2) {
            h.add(r[0]);
            h.add(r[1]);
        }
        h.add(ImWchar(0));
    }
    h.add(atlas.CustomRects.Size);
    // The rectangles' X and Y are left out: packing decides them, and they are not known yet when
    // an atlas is about to be restored.
    for (const ImFontAtlasCustomRect& r : atlas.CustomRects) {
        h.add(r.Width);
        h.add(r.Height);
        h.add(r.GlyphID);
        h.add(r.GlyphAdvanceX);
        h.add(r.GlyphOffset.x);
        h.add(r.GlyphOffset.y);
        h.add(font_index(atlas, r.Font));
    }
    return h.h;
}

// The glyphs the builder made for each font come first; the build's last step adds the custom
// rectangles' ones after them, in the rectangles' order, then one for the tab (the ranges hold none).
int built_glyph_count(const ImFontAtlas& atlas, const ImFont* f) {
    // Ten glyphs, the last one the tab, with two rectangles that carry a glyph for this font,
    // leave 10 - 1 - 2 = 7. Rectangles with GlyphID 0 add no glyph and are not subtracted.
    int n = f->Glyphs.Size;
    if (n > 0 && f->Glyphs.back().Codepoint == '\t') --n;
    for (const ImFontAtlasCustomRect& r : atlas.CustomRects)
        if (r.Font == f && r.GlyphID != 0) --n;
    return n;
}

void append(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
    const std::size_t at = out.size();
    out.resize(at + n);
    // A font without glyphs can have a null data pointer, which memcpy must not get even for zero
    // bytes.
    if (n > 0) std::memcpy(out.data() + at, p, n);
}

template <class T>
void put(std::vector<std::uint8_t>& out, const T& v) {
    append(out, &v, sizeof(T));
}

// Walks over bytes it does not own; a get or take that fails leaves the position where it was.
// Lengths are compared with what is left rather than added to the pointer, so a huge one cannot
// wrap. Values are copied out because they may lie unaligned.
struct Reader {
    const std::uint8_t* p;
    const std::uint8_t* end;
    template <class T>
    bool get(T& v) {
        if (std::size_t(end - p) < sizeof(T)) return false;
        std::memcpy(&v, p, sizeof(T));
        p += sizeof(T);
        return true;
    }
    const std::uint8_t* take(std::size_t n) {
        if (std::size_t(end - p) < n) return nullptr;
        const std::uint8_t* at = p;
        p += n;
        return at;
    }
};

// `glyphs` points into the decompressed bytes, which must outlive it.
struct FontPart {
    float ascent = 0, descent = 0;
    const std::uint8_t* glyphs = nullptr;
    std::uint32_t count = 0;
};

// A part: its size, its compressed size, then the bytes compressed (zlib, whose checksum is read).
bool compress_part(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(libdeflate_alloc_compressor(9),
                                                                                   &libdeflate_free_compressor);
    if (!c) return false;
    std::vector<std::uint8_t> z(libdeflate_zlib_compress_bound(c.get(), size));
    const std::size_t n = libdeflate_zlib_compress(c.get(), data, size, z.data(), z.size());
    // Zero means the result did not fit, though the buffer has the worst-case size.
    if (n == 0) return false;
    put(out, std::uint64_t(size));
    put(out, std::uint64_t(n));
    append(out, z.data(), n);
    return true;
}

// The next part's bytes into `dst` of exactly its size.
bool decompress_part(libdeflate_decompressor* d, Reader& in, void* dst, std::size_t size) {
    std::uint64_t n = 0;
    const std::uint8_t* z = in.get(n) ? in.take(std::size_t(n)) : nullptr;
    // With null in place of the actual size, libdeflate succeeds only if the output fills `size`
    // exactly.
    return z != nullptr && libdeflate_zlib_decompress(d, z, std::size_t(n), dst, size, nullptr) == LIBDEFLATE_SUCCESS;
}

// The texture, 60 % blank, as runs of blank texels and of texels as they are, and its checksum:
// read back at the speed of a copy, where inflating it took a good part of the atlas's reading.
// Blank runs shorter than kBlankRun stay in the texels as they are.
constexpr std::size_t kBlankRun = 16;

void put_texture(std::vector<std::uint8_t>& out, const std::uint8_t* t, std::size_t size) {
    put(out, std::uint64_t(size));
    // The runs are not compressed and so have no zlib checksum; this one takes its place.
    put(out, std::uint32_t(libdeflate_adler32(1, t, size)));
    std::size_t i = 0;
    while (i < size) {
        // Each round writes a blank run and the texels after it, so it moves on by at least one.
        // 20 blanks, 3 texels, 5 blanks, 1 texel and 30 blanks give (20, 9) and (30, 0): the gap
        // of 5 stays inside the kept texels, the 30 start a new round.
        std::size_t blank = 0;
        while (i + blank < size && t[i + blank] == 0) ++blank;
        std::size_t kept = 0;
        for (std::size_t j = i + blank; j < size;) {
            std::size_t zeros = 0;
            while (j + zeros < size && t[j + zeros] == 0 && zeros < kBlankRun) ++zeros;
            // Blanks that reach the end of the texture become a run however short they are, since
            // no texels follow that would need another pair.
            if (zeros >= kBlankRun || j + zeros == size) break;
            j += zeros + 1;
            kept = j - (i + blank);
        }
        put(out, std::uint32_t(blank));
        put(out, std::uint32_t(kept));
        append(out, t + i + blank, kept);
        i += blank + kept;
    }
}

bool get_texture(Reader& in, std::uint8_t* t, std::size_t size) {
    std::uint64_t n = 0;
    std::uint32_t sum = 0;
    if (!in.get(n) || n != size || !in.get(sum)) return false;
    std::size_t i = 0;
    while (i < size) {
        std::uint32_t blank = 0, kept = 0;
        // The sum is made in 64 bits, where two 32-bit lengths cannot wrap, and is checked before
        // anything is written past `i`. A pair of zeros moves nothing but uses up input, so the
        // loop still ends.
        if (!in.get(blank) || !in.get(kept) || std::uint64_t(blank) + kept > size - i) return false;
        const std::uint8_t* src = in.take(kept);
        if (src == nullptr) return false;
        std::memset(t + i, 0, blank);
        std::memcpy(t + i + blank, src, kept);
        i += std::size_t(blank) + kept;
    }
    return libdeflate_adler32(1, t, size) == sum;
}

}  // namespace

// The atlas must be built and still hold its alpha texture. An empty result means that the
// compression failed.
std::vector<std::uint8_t> bake_font_atlas(const ImFontAtlas& atlas) {
    std::vector<std::uint8_t> raw;
    append(raw, kMagic, sizeof kMagic);
    put(raw, kFormat);
    put(raw, fingerprint(atlas));
    put(raw, std::int32_t(atlas.TexWidth));
    put(raw, std::int32_t(atlas.TexHeight));
    put(raw, std::uint32_t(atlas.CustomRects.Size));
    for (const ImFontAtlasCustomRect& r : atlas.CustomRects) {
        put(raw, r.X);
        put(raw, r.Y);
    }
    put(raw, std::uint32_t(atlas.Fonts.Size));
    for (const ImFont* f : atlas.Fonts) {
        // Only the builder's own glyphs are stored: the last build step adds the others again on
        // restoring, and they would be there twice.
        const int own = built_glyph_count(atlas, f);
        put(raw, f->Ascent);
        put(raw, f->Descent);
        put(raw, std::uint32_t(own));
        append(raw, f->Glyphs.Data, std::size_t(own) * sizeof(ImFontGlyph));
    }
    const std::size_t texels = std::size_t(atlas.TexWidth) * std::size_t(atlas.TexHeight);
    // Two parts: the texture is read back straight into the atlas's own.
    std::vector<std::uint8_t> out;
    if (!compress_part(out, raw.data(), raw.size())) return {};
    put_texture(out, atlas.TexPixelsAlpha8, texels);
    return out;
}

// On false the old texture and glyphs are still in place, though the toolkit's own rectangles may
// already have been registered.
bool restore_font_atlas(ImFontAtlas& atlas, std::span<const std::uint8_t> baked) {
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(libdeflate_alloc_decompressor(),
                                                                                       &libdeflate_free_decompressor);
    Reader part{baked.data(), baked.data() + baked.size()};
    std::uint64_t raw_size = 0;
    // The size comes from the input, so it is limited to 256 MiB before memory is reserved for it.
    if (!d || !part.get(raw_size) || raw_size > (std::uint64_t(1) << 28)) return false;
    std::vector<std::uint8_t> raw(raw_size);
    if (!decompress_part(d.get(), part, raw.data(), raw.size())) return false;

    // The builder's own first step: the mouse cursors' and lines' rectangles join the custom ones.
    ImFontAtlasBuildInit(&atlas);
    Reader in{raw.data(), raw.data() + raw.size()};
    const std::uint8_t* magic = in.take(sizeof kMagic);
    std::uint32_t format = 0;
    std::uint64_t print = 0;
    std::int32_t w = 0, h = 0;
    std::uint32_t rects = 0, fonts = 0;
    // The fingerprint is compared only after the builder's first step, because the baked one was
    // taken from a built atlas that already held the toolkit's rectangles.
    if (magic == nullptr || std::memcmp(magic, kMagic, sizeof kMagic) != 0 || !in.get(format) || format != kFormat ||
        !in.get(print) || print != fingerprint(atlas) || !in.get(w) || !in.get(h) || w <= 0 || h <= 0 ||
        !in.get(rects) || rects != std::uint32_t(atlas.CustomRects.Size))
        return false;
    // Places and glyphs wait in locals until both parts have been read to the end.
    std::vector<std::pair<unsigned short, unsigned short>> at(rects);
    for (auto& [x, y] : at)
        if (!in.get(x) || !in.get(y)) return false;
    if (!in.get(fonts) || fonts != std::uint32_t(atlas.Fonts.Size)) return false;
    std::vector<FontPart> parts(fonts);
    for (FontPart& f : parts) {
        if (!in.get(f.ascent) || !in.get(f.descent) || !in.get(f.count)) return false;
        f.glyphs = in.take(std::size_t(f.count) * sizeof(ImFontGlyph));
        if (f.glyphs == nullptr) return false;
    }
    const std::size_t texels = std::size_t(w) * std::size_t(h);
    if (in.p != in.end) return false;
    // Allocated with the toolkit's allocator because the atlas frees its pixels with it after
    // release(); until then an early return frees them here.
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> pixels(static_cast<unsigned char*>(IM_ALLOC(texels)),
                                                                    [](unsigned char* p) { IM_FREE(p); });
    if (!get_texture(part, pixels.get(), texels) || part.p != part.end) return false;

    // As the builder leaves it, then its last step, which adds the custom glyphs and the tables.
    atlas.TexID = nullptr;
    atlas.ClearTexData();
    atlas.TexWidth = w;
    atlas.TexHeight = h;
    atlas.TexUvScale = ImVec2(1.0f / float(w), 1.0f / float(h));
    atlas.TexPixelsAlpha8 = pixels.release();
    for (std::uint32_t i = 0; i < rects; ++i) {
        atlas.CustomRects[int(i)].X = at[i].first;
        atlas.CustomRects[int(i)].Y = at[i].second;
    }
    // Setting up a font clears its glyphs unless the config merges into it, so this loop has to
    // finish before glyphs are added.
    for (ImFontConfig& cfg : atlas.ConfigData) {
        const FontPart& f = parts[std::size_t(font_index(atlas, cfg.DstFont))];
        ImFontAtlasBuildSetupFont(&atlas, cfg.DstFont, &cfg, f.ascent, f.descent);
    }
    for (std::uint32_t i = 0; i < fonts; ++i) {
        ImFont* font = atlas.Fonts[int(i)];
        for (std::uint32_t k = 0; k < parts[i].count; ++k) {
            ImFontGlyph g;
            std::memcpy(&g, parts[i].glyphs + std::size_t(k) * sizeof g, sizeof g);
            // No config is passed: the stored advances already include its limits and spacing,
            // which would otherwise be applied a second time.
            font->AddGlyph(nullptr, ImWchar(g.Codepoint), g.X0, g.Y0, g.X1, g.Y1, g.U0, g.V0, g.U1, g.V1, g.AdvanceX);
        }
    }
    // Uses the rectangles' places and the texture set above, so it has to come last.
    ImFontAtlasBuildFinish(&atlas);
    return true;
}

}  // namespace lum::ui
