/*
 * Turns OBJ text into objects with one index list each, and MTL text into materials. ObjParser
 * does the OBJ work in order: count sizes the lists, reserve allocates them, lines appends
 * positions, attributes and faces, and finish loads the libraries and has build_object make each
 * object. Bounds are checked only in finish, because a face may name an element that comes later
 * in the text. parse_obj runs these steps on text in memory, while read_obj_file runs them over
 * two passes of a file and finds libraries through read_model_file, which keeps lookups inside the
 * model's folder.
 */
#include "environment/obj_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <fast_float/fast_float.h>

#include "base/files.h"
#include "base/text.h"

namespace lum {

namespace {

// No such attribute in the corner. Kept apart from kBadIndex because build_object accepts an
// absent vt or vn but refuses a bad one.
constexpr std::int32_t kAbsent = -1;
constexpr std::int32_t kBadIndex = -2;  // before the first element, or beyond any list we could hold
// Ends a chain of vertices in build_object, so no vertex may ever have this index.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Indices are 0-based here, already converted from the file's 1-based or relative form.
struct Corner {
    std::int32_t v = kAbsent, vt = kAbsent, vn = kAbsent;
};

// The corners of every face, in file order, live in one list; an object holds its range of
// faces. A polygon is kept as its corners and fanned into triangles only when indexed, so a face
// of a million corners costs a million corners, not three per triangle.
struct Faces {
    std::vector<Corner> corners;
    std::vector<std::uint32_t> sizes;  // corners of each face, three or more
};

// Both ranges are half-open and index into Faces. They advance together, so the sizes of the faces
// add up to the number of corners.
struct PendingObject {
    std::string name;
    std::optional<std::string> material;
    std::size_t first_face = 0, end_face = 0;
    std::size_t first_corner = 0, end_corner = 0;
    std::uint64_t triangles = 0;
    bool empty() const { return end_face == first_face; }
};

// The line end is not in the list since lines are cut before they are split; '\r' is, so files
// with CRLF ends parse the same.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Splits a line into tokens at blanks, without allocating.
struct Tokens {
    // The tokens handed out point into the text that p and e delimit, which must outlive them.
    const char* p;
    const char* e;
    bool next(std::string_view& out) {
        while (p < e && is_blank(*p)) ++p;
        if (p == e) return false;
        const char* s = p;
        while (p < e && !is_blank(*p)) ++p;
        out = std::string_view(s, static_cast<std::size_t>(p - s));
        return true;
    }
    // What is left of the line, trimmed at both ends but with its inner blanks, so that a name
    // such as "dark wood" stays whole.
    std::string_view rest() {
        while (p < e && is_blank(*p)) ++p;
        const char* end = e;
        while (end > p && is_blank(end[-1])) --end;
        return std::string_view(p, static_cast<std::size_t>(end - p));
    }
};

bool parse_float(std::string_view s, float& out) {
    const char* b = s.data();
    const char* e = b + s.size();
    // from_chars takes no leading '+' by default, so it is stepped over here; "+-1" would then
    // pass as -1, hence the second test.
    if (b < e && *b == '+') {
        ++b;
        if (b < e && *b == '-') return false;
    }
    if (b == e) return false;
    auto r = fast_float::from_chars(b, e, out);
    // The whole token must be consumed: "1.5x" fails rather than reading as 1.5.
    return r.ec == std::errc() && r.ptr == e;
}

// Reads n floats from the tokens; the first `required` must be there.
bool read_floats(Tokens& t, float* out, int n, int required) {
    for (int i = 0; i < n; ++i) {
        std::string_view tok;
        // Running out of tokens is fine once the required ones are read, and the remaining entries
        // of `out` keep the caller's values. An optional token that is present must still parse.
        if (!t.next(tok)) return i >= required;
        if (!parse_float(tok, out[i])) return false;
    }
    return true;
}

// A 1-based (or negative, relative) index; 0 and text that is not an integer fail.
bool parse_index(std::string_view s, std::int64_t count, std::int32_t& out) {
    bool neg = false;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        neg = s[i] == '-';
        ++i;
    }
    if (i == s.size()) return false;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return false;
        // Tested before the multiplication, so a very long run of digits fails instead of
        // overflowing.
        if (v > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return false;
        v = v * 10 + (c - '0');
    }
    if (v == 0) return false;
    // With 10 elements so far, "3" gives 2, "-1" gives 9 and "-10" gives 0, while "-11" reaches
    // before the first and gives -1.
    const std::int64_t r = neg ? (v > count ? -1 : count - v) : v - 1;
    // An index out of reach still counts as parsed. It is marked bad so that build_object reports
    // it as out of bounds rather than as a parse error.
    out = r < 0 || r > std::numeric_limits<std::int32_t>::max() ? kBadIndex : static_cast<std::int32_t>(r);
    return true;
}

// Accepts "7", "7/2", "7//3" and "7/2/3". A slash must lead to something, so "7/" and "7//" fail,
// and in "7/2/3/4" the last part "3/4" is not an integer. The counts are those at the face's line,
// as relative indices need.
bool parse_corner(std::string_view tok, std::int64_t nv, std::int64_t nvt, std::int64_t nvn, Corner& c) {
    const std::size_t s1 = tok.find('/');
    if (!parse_index(tok.substr(0, s1), nv, c.v)) return false;
    if (s1 == std::string_view::npos) return true;
    const std::string_view rest = tok.substr(s1 + 1);
    const std::size_t s2 = rest.find('/');
    const std::string_view vt = rest.substr(0, s2);
    if (!vt.empty() && !parse_index(vt, nvt, c.vt)) return false;
    if (s2 == std::string_view::npos) return !vt.empty();
    return parse_index(rest.substr(s2 + 1), nvn, c.vn);
}

// `head` has one entry per position of the file, all kNone, and is left so.
Result<ObjObject> build_object(const PendingObject& p, const Faces& faces, const std::vector<float>& v, const std::vector<float>& vt,
                               const std::vector<float>& vn, std::vector<std::uint32_t>& head) {
    // Views only this object's corners, so `at` below starts from 0 whatever the object's place in
    // the file.
    const std::span<const Corner> corners(faces.corners.data() + p.first_corner, p.end_corner - p.first_corner);
    const std::int64_t nv = static_cast<std::int64_t>(v.size() / 3);
    const std::int64_t nvt = static_cast<std::int64_t>(vt.size() / 2);
    const std::int64_t nvn = static_cast<std::int64_t>(vn.size() / 3);
    // An attribute is kept only if every corner names it; a single corner without a normal leaves
    // the object with no normals.
    bool all_vt = true, all_vn = true;
    // All corners are checked before head is written, so a failure returns with head still all
    // kNone, and the unchecked accesses below stay in range.
    for (const Corner& c : corners) {
        if (c.v < 0 || c.v >= nv) return fail("face vertex index out of bounds");
        if (c.vt != kAbsent && (c.vt < 0 || c.vt >= nvt)) return fail("face texcoord index out of bounds");
        if (c.vn != kAbsent && (c.vn < 0 || c.vn >= nvn)) return fail("face normal index out of bounds");
        all_vt = all_vt && c.vt != kAbsent;
        all_vn = all_vn && c.vn != kAbsent;
    }
    ObjObject o;
    o.name = p.name;
    // An object without faces is still returned, with its name and empty lists.
    if (p.empty()) return o;
    // Keeps the index count within 32 bits: at most 1431655765 triangles, or 4294967295 indices. A
    // face of n corners has no more than 3(n - 2) of them, so vertex numbers also stay below
    // kNone.
    if (p.triangles > std::numeric_limits<std::uint32_t>::max() / 3) return fail("generic failure");
    // Vertices made from one position are chained from head[v]; corners that name the same
    // attributes share one vertex. Their data is copied once they are all known, so that each
    // list is allocated at its size.
    struct Made {
        std::uint32_t next;
        std::int32_t v, vt, vn;
    };
    std::vector<Made> made;
    // A starting guess, not a limit: an object often uses few of the file's positions, and seams
    // can need more vertices than positions.
    made.reserve(std::min(corners.size(), head.size()));
    o.indices.reserve(static_cast<std::size_t>(3 * p.triangles));
    auto vertex_of = [&](Corner c) {
        // Attributes that not every corner has are dropped, so they do not split vertices.
        if (!all_vt) c.vt = kAbsent;
        if (!all_vn) c.vn = kAbsent;
        // A reference into head, so that setting `first` below makes the new vertex the start of
        // its position's chain. Corners 5/1, 5/2, 5/1 give vertices 0, 1, 0: the third walks from
        // 1 back to 0 and finds its match.
        std::uint32_t& first = head[static_cast<std::size_t>(c.v)];
        std::uint32_t idx = first;
        while (idx != kNone && (made[idx].vt != c.vt || made[idx].vn != c.vn)) idx = made[idx].next;
        if (idx == kNone) {
            idx = static_cast<std::uint32_t>(made.size());
            made.push_back({first, c.v, c.vt, c.vn});
            first = idx;
        }
        return idx;
    };
    std::size_t at = 0;
    // Each face is fanned from its first corner: a quad a b c d gives a b c and a c d. The reads
    // of the first two corners rely on every stored face having at least three.
    for (std::size_t f = p.first_face; f < p.end_face; ++f) {
        const std::uint32_t n = faces.sizes[f];
        const std::uint32_t first = vertex_of(corners[at]);
        std::uint32_t prev = vertex_of(corners[at + 1]);
        for (std::uint32_t k = 2; k < n; ++k) {
            const std::uint32_t cur = vertex_of(corners[at + k]);
            o.indices.push_back(first);
            o.indices.push_back(prev);
            o.indices.push_back(cur);
            prev = cur;
        }
        at += n;
    }
    // Lists of dropped attributes stay empty, which tells the caller that the object has none.
    o.positions.resize(3 * made.size());
    if (all_vn) o.normals.resize(3 * made.size());
    if (all_vt) o.texcoords.resize(2 * made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        const Made& m = made[i];
        std::memcpy(&o.positions[3 * i], &v[3 * static_cast<std::size_t>(m.v)], 3 * sizeof(float));
        if (all_vn) std::memcpy(&o.normals[3 * i], &vn[3 * static_cast<std::size_t>(m.vn)], 3 * sizeof(float));
        if (all_vt) std::memcpy(&o.texcoords[2 * i], &vt[2 * static_cast<std::size_t>(m.vt)], 2 * sizeof(float));
        // Clears only the entries this object used, so the cost follows the object's size and not
        // the file's. Several vertices may clear the same entry, which does no harm.
        head[static_cast<std::size_t>(m.v)] = kNone;
    }
    return o;
}

// An empty range at the current end of the lists; the next face kept extends it.
PendingObject starting_at(const Faces& faces) {
    PendingObject p;
    p.first_face = p.end_face = faces.sizes.size();
    p.first_corner = p.end_corner = faces.corners.size();
    return p;
}

}  // namespace

std::optional<std::vector<ObjMaterial>> parse_mtl(std::string_view text) {
    std::vector<ObjMaterial> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // A '#' starts a comment anywhere in the line, so names are cut there too.
        if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        Tokens t{line.data(), line.data() + line.size()};
        std::string_view key;
        if (!t.next(key)) continue;
        if (key == "newmtl") {
            out.push_back(ObjMaterial{std::string(t.rest()), std::nullopt, {}});
        } else if (out.empty()) {
            // Properties before the first newmtl have no material to go to and are ignored.
            continue;
        } else if (key == "Kd") {
            std::array<float, 3> kd{};
            // A malformed colour rejects the whole library, not just this material.
            if (!read_floats(t, kd.data(), 3, 3)) return std::nullopt;
            out.back().kd = kd;
        } else if (key == "map_Kd") {
            // Options come first ("-s 1 1 1 file.png"): the name is then the last token.
            std::string_view rest = t.rest();
            // Without options the rest of the line is the name, so a file name with blanks in it
            // survives.
            if (!rest.empty() && rest[0] == '-') {
                Tokens r{rest.data(), rest.data() + rest.size()};
                std::string_view tok;
                while (r.next(tok)) rest = tok;
            }
            out.back().map_kd = std::string(rest);
        }
    }
    return out;
}

namespace {

// The reader's state between lines, so that a file is parsed as it is read.
class ObjParser {
public:
    // Counts the lists' lengths in whole lines, so that they can be allocated once.
    void count(std::string_view text) {
        // Only the first two characters of each line are looked at. An indented line goes
        // uncounted, which costs a later reallocation but loses no data, since lines() does the
        // real parsing.
        for (std::size_t at = 0; at + 1 < text.size();) {
            const char a = text[at], b = text[at + 1];
            if (a == 'v') {
                nv_ += b == ' ' || b == '\t';
                nvt_ += b == 't';
                nvn_ += b == 'n';
            }
            const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
            if (a == 'f' && (b == ' ' || b == '\t')) {
                ++nf_;
                const char* p = text.data() + at + 1;
                const char* e = nl ? static_cast<const char*>(nl) : text.data() + text.size();
                // Counts the starts of tokens, the steps from blank to not blank: "f 1 2 3" adds
                // 3. It stops at '#' as line() does.
                for (bool blank = true; p < e && *p != '#'; ++p) {
                    const bool now = is_blank(*p);
                    ncorners_ += blank && !now;
                    blank = now;
                }
            }
            if (!nl) break;
            at = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
        }
    }

    // Must follow all calls to count and come before lines to be of use. The totals affect
    // allocation only, never what is parsed.
    void reserve() {
        v_.reserve(3 * nv_);
        vt_.reserve(2 * nvt_);
        vn_.reserve(3 * nvn_);
        faces_.sizes.reserve(nf_);
        faces_.corners.reserve(ncorners_);
    }

    // Parses whole lines; false, with error() set, at the first that does not parse.
    bool lines(std::string_view text) {
        std::size_t pos = 0;
        while (pos < text.size()) {
            const char* b = text.data() + pos;
            const void* nl = std::memchr(b, '\n', text.size() - pos);
            const char* e = nl ? static_cast<const char*>(nl) : text.data() + text.size();
            pos = static_cast<std::size_t>(e - text.data()) + 1;
            if (!line(b, e)) return false;
        }
        return true;
    }

    const char* error() const { return error_; }

    // Called once, after all the lines: only then are the totals known that build_object checks
    // against.
    Result<ObjData> finish(const MtlLoader& load_mtl) {
        ObjData data;
        for (const auto& lib : libraries_) {
            // An empty loader is allowed and means no materials. A library that is not found or
            // does not parse is passed over, and the geometry is still returned.
            auto text_of = load_mtl ? load_mtl(lib) : std::nullopt;
            if (!text_of) continue;
            if (auto mats = parse_mtl(*text_of)) data.materials.insert(data.materials.end(), mats->begin(), mats->end());
        }
        // The keys are views of names held in data.materials, so that list must not change once
        // this map is filled.
        std::unordered_map<std::string_view, std::size_t> by_name;
        // emplace keeps the first entry, so when two materials share a name the earlier one wins.
        for (std::size_t i = 0; i < data.materials.size(); ++i) by_name.emplace(data.materials[i].name, i);

        data.objects.reserve(pending_.size());
        // One table for all objects. build_object hands it back cleared, which saves allocating an
        // entry per position for each object.
        std::vector<std::uint32_t> head(v_.size() / 3, kNone);
        for (auto& p : pending_) {
            auto o = build_object(p, faces_, v_, vt_, vn_, head);
            if (!o) return std::move(o).take_error();
            if (p.material) {
                // A usemtl name that no library defines leaves the object without a material.
                auto it = by_name.find(*p.material);
                if (it != by_name.end()) o->material = it->second;
            }
            data.objects.push_back(std::move(*o));
        }
        return data;
    }

private:
    bool failed(const char* what) {
        error_ = what;
        return false;
    }

    bool line(const char* b, const char* e) {
        // The line is cut at '#' before it is split, so a line holding only a comment has no key
        // and counts as blank.
        if (const void* hash = std::memchr(b, '#', static_cast<std::size_t>(e - b))) e = static_cast<const char*>(hash);
        Tokens t{b, e};
        std::string_view key;
        if (!t.next(key)) return true;
        if (key == "v") {
            float xyz[3];
            // Values after the third are ignored, so positions followed by colours are accepted.
            if (!read_floats(t, xyz, 3, 3)) return failed("position parse error");
            v_.insert(v_.end(), xyz, xyz + 3);
        } else if (key == "vt") {
            // The second coordinate may be missing and is then 0: "vt 0.5" gives (0.5, 0).
            float uv[2] = {0.0f, 0.0f};
            if (!read_floats(t, uv, 2, 1)) return failed("texcoord parse error");
            vt_.insert(vt_.end(), uv, uv + 2);
        } else if (key == "vn") {
            float n[3];
            if (!read_floats(t, n, 3, 3)) return failed("normal parse error");
            vn_.insert(vn_.end(), n, n + 3);
        } else if (key == "f") {
            // Relative indices count back from the elements read so far, so these totals are taken
            // at this line. Positive ones may point further on.
            const auto nv = static_cast<std::int64_t>(v_.size() / 3), nvt = static_cast<std::int64_t>(vt_.size() / 2),
                       nvn = static_cast<std::int64_t>(vn_.size() / 3);
            std::vector<Corner>& out = faces_.corners;
            const std::size_t first = out.size();
            std::string_view tok;
            while (t.next(tok)) {
                Corner c;
                if (!parse_corner(tok, nv, nvt, nvn, c)) return failed("face parse error");
                out.push_back(c);
            }
            const std::size_t n = out.size() - first;
            if (n > std::numeric_limits<std::uint32_t>::max()) return failed("generic failure");
            // Corners of a dropped face must go too: build_object walks the corners by the sizes
            // of the stored faces, and leftovers would shift every face after them.
            if (n < 3) {
                // A point or a line: no triangle.
                out.resize(first);
            } else {
                PendingObject& o = pending_.back();
                faces_.sizes.push_back(static_cast<std::uint32_t>(n));
                o.end_face = faces_.sizes.size();
                o.end_corner = out.size();
                // A fan of n corners has n - 2 triangles: 1 for a triangle, 3 for a pentagon.
                o.triangles += n - 2;
            }
        } else if (key == "o" || key == "g") {
            // The new object takes the place of one that has no faces yet, so "o a" directly
            // followed by "g b" leaves only b. The material in force carries over.
            PendingObject next = starting_at(faces_);
            next.name = std::string(t.rest());
            next.material = current_material_;
            if (pending_.back().empty()) pending_.back() = std::move(next);
            else pending_.push_back(std::move(next));
        } else if (key == "usemtl") {
            current_material_ = std::string(t.rest());
            // Faces already stored keep their material; those that follow go to a new object of
            // the same name. With no faces yet, only the material is replaced.
            if (!pending_.back().empty()) {
                // Photogrammetry exports put several atlases in one object: one object per material.
                PendingObject next = starting_at(faces_);
                next.name = pending_.back().name;
                pending_.push_back(std::move(next));
            }
            pending_.back().material = current_material_;
        } else if (key == "mtllib") {
            std::string_view name;
            // Each library once, however often it is named.
            while (t.next(name))
                if (library_names_.emplace(name).second) libraries_.emplace_back(name);
        }
        // Points, lines, smoothing groups and anything else are skipped.
        return true;
    }

    std::vector<float> v_, vt_, vn_;
    // Never empty, so back() is valid from the first line on: faces before any o or g go to this
    // nameless object.
    std::vector<PendingObject> pending_ = std::vector<PendingObject>(1);
    Faces faces_;
    // The list keeps the mtllib order, which the order of the materials follows; the set beside it
    // only detects repeats.
    std::vector<std::string> libraries_;
    std::unordered_set<std::string> library_names_;
    // Unset until the first usemtl, then kept across o and g lines.
    std::optional<std::string> current_material_;
    std::size_t nv_ = 0, nvt_ = 0, nvn_ = 0, nf_ = 0, ncorners_ = 0;
    const char* error_ = nullptr;
};

}  // namespace

Result<ObjData> parse_obj(std::string_view text, const MtlLoader& load_mtl) {
    ObjParser parser;
    parser.count(text);
    parser.reserve();
    if (!parser.lines(text)) return fail(parser.error());
    return parser.finish(load_mtl);
}

namespace {

namespace fs = std::filesystem;

// `p` lies inside `folder` (both already canonical).
bool inside(const fs::path& p, const fs::path& folder) {
    // Compared component by component, so "/m/ab" is not inside "/m/a". An empty result means that
    // no relative path exists. The folder itself counts as inside.
    const fs::path rel = p.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

ModelFile read_model_file(const fs::path& folder, std::string_view name, std::uint64_t max_bytes, std::vector<std::uint8_t>& out) {
    out.clear();
    // Backslashes become slashes so that paths written on Windows split into components
    // everywhere.
    std::string written(name);
    for (char& c : written)
        if (c == '\\') c = '/';
    std::error_code ec;
    // The root is made canonical because the candidates' real paths are compared with it; a link
    // in the folder's own path would otherwise put every file outside.
    const fs::path root = fs::weakly_canonical(folder.empty() ? fs::path(".") : folder, ec);
    if (ec || written.empty()) return {};
    const fs::path as_written(written);
    std::vector<fs::path> candidates;
    bool leaves = false;
    if (as_written.is_absolute()) {
        const fs::path p = as_written.lexically_normal();
        if (inside(p, root)) candidates.push_back(p);
        else leaves = true;
    } else {
        // Normalizing first exposes names that climb out by a detour: "a/../../b" becomes "../b"
        // and is refused as written.
        const fs::path rel = as_written.lexically_normal();
        if (!rel.empty() && *rel.begin() != ".." && rel != ".") candidates.push_back(root / rel);
        else leaves = true;
    }
    const fs::path base = as_written.filename();
    // The second attempt is skipped when it would repeat the first. "tex/wood.png" is tried as
    // written and then as "wood.png" in the root; plain "wood.png" is tried once.
    if (!base.empty() && base != "." && base != ".." && (candidates.empty() || candidates.front() != root / base))
        candidates.push_back(root / base);

    ModelFile r;
    r.outcome = ModelFileOutcome::Missing;
    // Only a missing file, or one that resolves outside or not at all, moves on to the next
    // candidate. One that exists but is refused ends the search with its reason.
    for (const fs::path& c : candidates) {
        // Symbolic links are followed before the check, so none leads outside.
        const fs::path real = fs::weakly_canonical(c, ec);
        if (ec) continue;
        if (!inside(real, root)) {
            leaves = true;
            continue;
        }
        switch (read_regular_file(real, max_bytes, out)) {
            case FileRefusal::None: return {ModelFileOutcome::Read, real};
            case FileRefusal::Missing: continue;
            case FileRefusal::NotRegular: return {ModelFileOutcome::NotRegular, real};
            case FileRefusal::TooLarge: return {ModelFileOutcome::TooLarge, real};
            case FileRefusal::Unreadable: return {ModelFileOutcome::Unreadable, real};
        }
    }
    // Reached when nothing was found. Having left the folder takes precedence over missing, so
    // that the user is told why.
    if (leaves) r.outcome = ModelFileOutcome::Outside;
    return r;
}

std::string model_file_skip_reason(ModelFileOutcome outcome, std::uint64_t max_bytes) {
    switch (outcome) {
        case ModelFileOutcome::Outside: return tr("hors du dossier du modèle", "outside the model's folder");
        case ModelFileOutcome::NotRegular: return tr("pas un fichier ordinaire", "not a regular file");
        case ModelFileOutcome::TooLarge: return trf("plus de {} Mo", "over {} MB", max_bytes >> 20);
        default: return {};
    }
}

Result<ObjData> read_obj_file(const fs::path& path, std::size_t max_line_bytes) {
    constexpr std::uint64_t kAnySize = std::numeric_limits<std::uint64_t>::max();
    // The whole lines of a piece; a line cut at its end waits for the next one.
    auto whole_lines = [](const FilePiece& p) {
        // In the last piece the final line may lack a line end, so everything is taken.
        const std::string_view s(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
        if (p.last) return s;
        const std::size_t nl = s.rfind('\n');
        return nl == std::string_view::npos ? std::string_view() : s.substr(0, nl + 1);
    };
    // The file is read twice through a small buffer rather than held whole: first to count the
    // lists, so that each is allocated once, then to parse it. A file that changes in between
    // only costs a reallocation. The buffer grows to hold a whole line, so a line is capped: a
    // file without line ends would otherwise be held whole.
    ObjParser parser;
    std::uint64_t lines_before = 0;
    bool line_too_long = false;
    auto counted = [&](const FilePiece& p) -> std::optional<std::size_t> {
        const std::string_view s = whole_lines(p);
        // No line end in more than the allowed bytes: stop here rather than let the buffer grow.
        if (s.empty() && p.bytes.size() > max_line_bytes) {
            line_too_long = true;
            return std::nullopt;
        }
        parser.count(s);
        lines_before += static_cast<std::uint64_t>(std::count(s.begin(), s.end(), '\n'));
        // The number of bytes used. What follows the last line end is not included and comes back
        // at the start of the next piece.
        return s.size();
    };
    if (read_regular_file_pieces(path, kAnySize, counted) != FileRefusal::None) return fail("open file failed");
    // The lines counted so far all precede the long one, hence the + 1. A limit under 1 MB would
    // shift down to 0 and is shown as 1.
    if (line_too_long)
        return fail(trf("la ligne {} dépasse {} Mo", "line {} is over {} MB long", lines_before + 1,
                        std::max<std::size_t>(max_line_bytes >> 20, 1)));
    parser.reserve();
    bool parsed = true;
    auto parse = [&](const FilePiece& p) -> std::optional<std::size_t> {
        const std::string_view s = whole_lines(p);
        if (!parser.lines(s)) {
            parsed = false;
            return std::nullopt;
        }
        return s.size();
    };
    if (read_regular_file_pieces(path, kAnySize, parse) != FileRefusal::None) return fail("open file failed");
    if (!parsed) return fail(parser.error());
    const fs::path dir = path.parent_path();
    std::vector<std::string> warnings;
    // Holds resolved paths, so "a.mtl" and "./a.mtl" are recognised as one file, which the
    // parser's comparison of names cannot do.
    std::set<fs::path> seen;
    // The loader runs inside finish and fills `warnings` as it goes, so they are attached only
    // after finish returns, and only on success.
    auto data = parser.finish([&](std::string_view name) -> std::optional<std::string> {
        std::vector<std::uint8_t> bytes;
        const ModelFile f = read_model_file(dir, name, kMaxMtlBytes, bytes);
        if (f.outcome != ModelFileOutcome::Read) {
            if (std::string why = model_file_skip_reason(f.outcome, kMaxMtlBytes); !why.empty())
                warnings.push_back(trf("Bibliothèque de matériaux « {} » ignorée : {}.", "Material library “{}” skipped: {}.", name, why));
            return std::nullopt;
        }
        // Named twice under different spellings: its materials once.
        if (!seen.insert(f.path).second) return std::nullopt;
        return std::string(bytes.begin(), bytes.end());
    });
    if (data) data->warnings = std::move(warnings);
    return data;
}

}  // namespace lum
