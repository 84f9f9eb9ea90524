/*
 * Turns shapes into calls on an ImGui draw list. Painter::draw first drops what cannot be drawn,
 * then copies the shape and the clip rectangle in force while recording is on, and last picks the
 * toolkit call by the shape's kind. Polylines go through dashed, which falls back to solid when
 * there is no pattern. Text is measured and drawn with the same conversion and font choice, so an
 * anchor agrees with the glyphs.
 */
#include "platform/painter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include <imgui.h>

#include "base/text_fit.h"
#include "platform/fonts.h"
#include "platform/ui.h"

namespace lum {

namespace {

ImVec2 v(PaintPoint p) { return ImVec2(p[0], p[1]); }

ImFont* toolkit_font(TextFont f) { return ui::font(f == TextFont::Mono ? ui::Font::Mono : ui::Font::Body); }

// A large mono text is drawn from its own rasterised size where the atlas has one.
ImFont* toolkit_font(TextFont f, float size, std::string_view toolkit_text) {
    // When no display font is found for this size and text, the ordinary mono font is used.
    if (f == TextFont::Mono && size >= kMonoDisplaySizes[0])
        if (ImFont* big = ui::mono_font_for(size, toolkit_text)) return big;
    return toolkit_font(f);
}

// One toolkit polyline holds at most 64 Ki vertices (16-bit indices) and a thick one takes up to
// four a point: long ones go out in pieces that share their end points.
constexpr std::size_t kPolylineChunk = 4096;

void solid(ImDrawList* dl, const PaintShape& s, ImU32 c) {
    const std::size_t n = s.points.size();
    // Pieces start 4095 points apart: 5000 points go out as points 0 to 4095, then the 905 from
    // 4095 on. Testing i + 1 keeps a lone end point from becoming a piece.
    for (std::size_t i = 0; i + 1 < n; i += kPolylineChunk - 1)
        dl->AddPolyline(reinterpret_cast<const ImVec2*>(s.points.data() + i), int(std::min(kPolylineChunk, n - i)), c,
                        ImDrawFlags_None, s.width);
}

// The polyline cut into its "on" stretches; the pattern runs on across corners.
void dashed(ImDrawList* dl, const PaintShape& s, ImU32 c) {
    float total = 0.0f;
    for (float d : s.dash) total += std::max(d, 0.0f);
    // The loop below relies on this exit for an empty or all-zero pattern: it reads dash[0],
    // divides by the pattern's length, and with only zero entries would never use up a segment.
    if (total <= 0.0f) {
        solid(dl, s, c);
        return;
    }
    std::size_t k = 0;
    float left = std::max(s.dash[0], 0.0f);
    for (std::size_t i = 1; i < s.points.size(); ++i) {
        PaintPoint a = s.points[i - 1];
        const PaintPoint b = s.points[i];
        float len = std::hypot(b[0] - a[0], b[1] - a[1]);
        // With a pattern of 6 and 4, a segment of 15 gets ink from 0 to 6, a gap to 10 and ink to
        // 15; the 1 left of that dash runs on into the next segment.
        while (len > 0.0f) {
            const float step = std::min(left, len);
            const float f = step / len;
            const PaintPoint m{a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f};
            // Even entries are ink, odd ones gaps. A pattern of odd length wraps from ink to ink,
            // so a single entry gives an unbroken line.
            if (k % 2 == 0 && step > 0.0f) dl->AddLine(v(a), v(m), c, s.width);
            a = m;
            len -= step;
            left -= step;
            if (left <= 0.0f) {
                k = (k + 1) % s.dash.size();
                left = std::max(s.dash[k], 0.0f);
            }
        }
    }
}

}  // namespace

PaintPoint anchored_text_origin(PaintPoint at, TextAnchor anchor, PaintPoint size) { return text_origin(at, anchor, size); }

PaintPoint paint_text_size(TextFont font, float size, std::string_view text) {
    const std::string t = ui::to_toolkit(text);
    const ImVec2 s = toolkit_font(font, size, t)->CalcTextSizeA(size, FLT_MAX, 0.0f, t.c_str(), t.c_str() + t.size());
    return {s.x, s.y};
}


void Painter::push_clip(PaintPoint min, PaintPoint max) { list_->PushClipRect(v(min), v(max), true); }
void Painter::pop_clip() { list_->PopClipRect(); }

void Painter::draw(const PaintShape& s) {
    using K = PaintShape::Kind;
    if (!paint_shape_finite(s)) return;
    const std::size_t need = s.kind == K::Polyline || s.kind == K::FilledPath ? 2
                             : s.kind == K::Segment || s.kind == K::Rect || s.kind == K::RectFilled || s.kind == K::Image
                                 ? 2
                                 : 1;
    // Tested before recording, so a shape short of points or an image without a texture is not
    // recorded either.
    if (s.points.size() < need || (s.kind == K::Image && s.texture == 0)) return;
    if (ui::recording()) {
        // Pushed together with its clip, so the same index in both lists belongs to one shape.
        ui::record().shapes.push_back(s);
        const ImVec2 lo = list_->GetClipRectMin(), hi = list_->GetClipRectMax();
        ui::record().shape_clips.push_back({lo.x, lo.y, hi.x, hi.y});
    }
    const ImU32 c = ui::to_u32(s.color);
    ImDrawList* dl = list_;
    switch (s.kind) {
        case K::Segment: dl->AddLine(v(s.points[0]), v(s.points[1]), c, s.width); break;
        case K::Polyline: dashed(dl, s, c); break;
        case K::FilledPath:
            dl->AddConvexPolyFilled(reinterpret_cast<const ImVec2*>(s.points.data()), int(s.points.size()), c);
            break;
        case K::Rect: {
            // The toolkit centres the stroke on the edge; drawn inside, half a width in.
            const float h = s.width * 0.5f;
            // For corners 0,0 and 10,10 and a width of 2, the toolkit is given 1,1 and 9,9.
            dl->AddRect(ImVec2(s.points[0][0] + h, s.points[0][1] + h), ImVec2(s.points[1][0] - h, s.points[1][1] - h), c,
                        s.radius, ImDrawFlags_None, s.width);
            break;
        }
        case K::RectFilled: dl->AddRectFilled(v(s.points[0]), v(s.points[1]), c, s.radius); break;
        case K::Circle:
            if (s.radius > 0.0f) dl->AddCircle(v(s.points[0]), s.radius, c, 0, s.width);
            break;
        case K::Disc:
            if (s.radius > 0.0f) dl->AddCircleFilled(v(s.points[0]), s.radius, c, 0);
            break;
        case K::Text: {
            const std::string t = ui::to_toolkit(s.text);
            // Measured from s.text, not t, because paint_text_size does the conversion itself.
            const PaintPoint o = anchored_text_origin(s.points[0], s.anchor, paint_text_size(s.font, s.size, s.text));
            dl->AddText(toolkit_font(s.font, s.size, t), s.size, v(o), c, t.c_str(), t.c_str() + t.size());
            if (ui::recording()) ui::record_text(s.text, s.color, true);
            break;
        }
        case K::Image:
            if (s.texture != 0)
                dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(s.texture)), v(s.points[0]),
                             v(s.points[1]), ImVec2(s.uv[0], s.uv[1]), ImVec2(s.uv[2], s.uv[3]), c);
            break;
    }
}

}  // namespace lum
