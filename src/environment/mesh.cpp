/*
 * Turns a parsed OBJ into one MeshModel ready to draw. The materials are resolved to texture
 * indices first, then non-finite vertices are dropped, then each object's vertices and indices are
 * appended to shared lists with a draw range per object that has triangles. A TextureSet carries
 * the texture list, the lookup caches and the byte count through the material loop, so one image
 * serves several materials. Problems with a texture or a vertex become warnings and the import
 * goes on; a reader error, too many elements, no triangle or a lack of memory fails it.
 */
#include "environment/mesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>

#include "base/text.h"
#include "environment/obj_reader.h"

namespace lum {

namespace {

// A plain colour is a 1 × 1 opaque texture, so coloured and textured materials are drawn from the
// same list.
MeshTexture solid(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return MeshTexture{1, 1, {r, g, b, 255}}; }

// Clamps first, so the cast stays in range, and truncates rather than rounds: 0.5 gives 127.5,
// stored as 127.
std::uint8_t kd_byte(float v) {
    const float c = 255.0f * std::clamp(v, 0.0f, 1.0f);
    return c > 0.0f ? static_cast<std::uint8_t>(c) : 0;  // NaN gives 0
}

MeshTexture kd_texture(const ObjMaterial& m) {
    if (!m.kd) return solid(178, 178, 178);
    return solid(kd_byte((*m.kd)[0]), kd_byte((*m.kd)[1]), kd_byte((*m.kd)[2]));
}

// The textures of an import so far. An image named by several materials (by one spelling or
// another) is read and decoded once and shared, and one that failed is not tried again; `used`
// counts the bytes decoded.
struct TextureSet {
    // Holds a reference, so the list must outlive the set. Textures are handed out as indices
    // because a push_back may move the elements.
    explicit TextureSet(std::vector<MeshTexture>& list) : textures(list) {}
    std::vector<MeshTexture>& textures;
    // Keyed by the name as the material spells it; an empty value records a failure.
    std::map<std::string, std::optional<std::uint64_t>> by_name;
    // Keyed by the path the read reported, which is where different spellings of one file meet.
    std::map<std::filesystem::path, std::optional<std::uint64_t>> by_file;
    std::uint64_t used = 0;
    std::uint64_t add(MeshTexture t) {
        textures.push_back(std::move(t));
        return textures.size() - 1;
    }
};

// The index in `set` of the image `name` decoded; none when it is missing, or skipped or damaged
// (both named in `warnings`). A texture that would take the import past its limit, counting its
// full-size decode before the shrink, is skipped.
std::optional<std::uint64_t> image_texture(const std::string& name, const std::filesystem::path& dir, TextureSet& set,
                                           std::vector<std::string>& warnings) {
    auto skipped = [&](const std::string& why) -> std::optional<std::uint64_t> {
        warnings.push_back(trf("Texture « {} » ignorée : {}.", "Texture “{}” skipped: {}.", name, why));
        return std::nullopt;
    };
    // An extension that is not a known image format gives none before any read, and without a
    // warning.
    const ImageFormat format = image_format_from_extension(std::filesystem::path(name).filename());
    if (format == ImageFormat::Unknown) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    const ModelFile f = read_model_file(dir, name, kMaxTextureFileBytes, bytes);
    if (f.outcome != ModelFileOutcome::Read) {
        const std::string why = model_file_skip_reason(f.outcome, kMaxTextureFileBytes);
        // An empty reason means the outcome is not worth a warning, and the material falls back to
        // its colour silently.
        return why.empty() ? std::nullopt : skipped(why);
    }
    // The path is known only once the file is read, so this lookup comes after the read; it still
    // saves the decode and a second copy in memory.
    if (auto it = set.by_file.find(f.path); it != set.by_file.end()) return it->second;
    // Creates the entry empty before trying, so each failing return below leaves the failure
    // recorded. The reference stays valid because map entries do not move.
    std::optional<std::uint64_t>& result = set.by_file[f.path];
    // An image that is there but does not decode is named: the material's colour stands in.
    const std::string damaged = tr("image endommagée ou illisible", "damaged or unreadable image");
    // The size comes from the header alone, so the limits below are checked before the pixels are
    // allocated.
    const auto size = image_header_size(format, bytes);
    if (!size) return skipped(damaged);
    const auto [w, h] = *size;
    const auto decoded = texture_decode_size(format, w, h);
    if (!decoded) return skipped(trf("{} × {} px, trop grande pour être décodée", "{} × {} px, too large to decode", w, h));
    const auto [fw, fh] = fitted_size(decoded->first, decoded->second);
    const std::uint64_t kept = std::uint64_t{fw} * fh * 4;
    // The full-size pixels exist beside the shrunk ones for a moment, so they count too. A 4096 ×
    // 4096 decode fitted to 2048 × 2048 needs 16 MiB kept plus 64 MiB transient, 80 MiB in all;
    // with no shrink the transient part is 0.
    const std::uint64_t transient = decoded->first == fw && decoded->second == fh ? 0 : std::uint64_t{decoded->first} * decoded->second * 4;
    if (set.used + kept + transient > kMaxImportTextureBytes)
        return skipped(trf("les textures du modèle dépasseraient {} Mo", "the model's textures would exceed {} MB",
                           kMaxImportTextureBytes >> 20));
    auto img = decode_texture(format, bytes);
    // Swapping with an empty vector releases the file's bytes, which clear() would not do, as its
    // capacity would stay.
    std::vector<std::uint8_t>().swap(bytes);
    if (!img) return skipped(damaged);
    // Only the pixels kept are charged; the transient part mattered just for the check above.
    set.used += img->rgba.size();
    result = set.add(std::move(*img));
    return result;
}

// The index of the material's texture in `set`: its image, else its Kd colour.
std::uint64_t material_texture(const ObjMaterial& m, const std::filesystem::path& dir, TextureSet& set,
                               std::vector<std::string>& warnings) {
    if (m.map_kd.empty()) return set.add(kd_texture(m));
    auto it = set.by_name.find(m.map_kd);
    // The image is tried only the first time a name is seen, so its warning is not repeated for
    // each material using it.
    if (it == set.by_name.end()) it = set.by_name.emplace(m.map_kd, image_texture(m.map_kd, dir, set, warnings)).first;
    // After a failure each material gets its own colour texture, since their Kd may differ.
    return it->second ? *it->second : set.add(kd_texture(m));
}

// Area-weighted face normals accumulated per vertex, then normalised.
void compute_normals(MeshVertex* v, std::size_t count, const std::uint32_t* idx, std::size_t n_idx, std::uint32_t base) {
    std::vector<std::array<double, 3>> acc(count, {0.0, 0.0, 0.0});
    for (std::size_t t = 0; t + 2 < n_idx; t += 3) {
        const std::uint32_t a = idx[t] - base, b = idx[t + 1] - base, c = idx[t + 2] - base;
        const auto& pa = v[a].position;
        const auto& pb = v[b].position;
        const auto& pc = v[c].position;
        const double u[3] = {double(pb[0]) - pa[0], double(pb[1]) - pa[1], double(pb[2]) - pa[2]};
        const double w[3] = {double(pc[0]) - pa[0], double(pc[1]) - pa[1], double(pc[2]) - pa[2]};
        // The cross product is left unnormalised: its length is twice the triangle's area, which
        // gives the weighting. Corners (0,0,0), (2,0,0), (0,2,0) give (0,0,4) for an area of 2.
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        for (std::uint32_t k : {a, b, c})
            for (int i = 0; i < 3; ++i) acc[k][i] += n[i];
    }
    for (std::size_t k = 0; k < count; ++k) {
        const auto& n = acc[k];
        // The floor avoids dividing by zero: a vertex in no triangle, or only in flat ones, gets a
        // zero normal instead of NaN.
        const double len = std::max(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1e-9);
        v[k].normal = {float(n[0] / len), float(n[1] / len), float(n[2] / len)};
    }
}

// Drops the object's vertices whose position is not finite, with the triangles that use them: one
// such vertex would put the model's centre, and the view that looks at it, at infinity. Adds to
// the counts of vertices and triangles dropped.
void drop_non_finite_vertices(ObjObject& o, std::uint64_t& vertices, std::uint64_t& triangles) {
    const std::size_t nv = o.positions.size() / 3;
    auto finite = [&](std::size_t v) {
        return std::isfinite(o.positions[3 * v]) && std::isfinite(o.positions[3 * v + 1]) &&
               std::isfinite(o.positions[3 * v + 2]);
    };
    std::size_t v = 0;
    while (v < nv && finite(v)) ++v;
    // With nothing to drop, the object is left untouched and no remapping table is allocated.
    if (v == nv) return;
    // Both tests compare with the original vertex count, so they must precede the resizing of the
    // positions.
    const bool has_normals = o.normals.size() == o.positions.size();
    const bool has_uv = o.texcoords.size() == 2 * nv;
    constexpr std::uint32_t kDropped = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> to(nv, kDropped);
    std::size_t kept = 0;
    // Compacts in place: `kept` never passes `v`, so no value is overwritten before it is read.
    // With vertex 1 of 4 bad, `to` becomes 0, dropped, 1, 2.
    for (v = 0; v < nv; ++v) {
        if (!finite(v)) continue;
        to[v] = static_cast<std::uint32_t>(kept);
        for (std::size_t k = 0; k < 3; ++k) {
            o.positions[3 * kept + k] = o.positions[3 * v + k];
            if (has_normals) o.normals[3 * kept + k] = o.normals[3 * v + k];
        }
        if (has_uv)
            for (std::size_t k = 0; k < 2; ++k) o.texcoords[2 * kept + k] = o.texcoords[2 * v + k];
        ++kept;
    }
    vertices += nv - kept;
    o.positions.resize(3 * kept);
    if (has_normals) o.normals.resize(3 * kept);
    if (has_uv) o.texcoords.resize(2 * kept);
    std::size_t out = 0;
    // Renumbers through `to`, so each index must be below the old vertex count. In the same
    // example triangle 0 2 3 becomes 0 1 2, while 0 1 2 is dropped.
    for (std::size_t t = 0; t + 2 < o.indices.size(); t += 3) {
        const std::uint32_t a = to[o.indices[t]], b = to[o.indices[t + 1]], c = to[o.indices[t + 2]];
        if (a == kDropped || b == kDropped || c == kDropped) {
            ++triangles;
            continue;
        }
        o.indices[out++] = a;
        o.indices[out++] = b;
        o.indices[out++] = c;
    }
    o.indices.resize(out);
}

}  // namespace

namespace {

Result<MeshModel> build_mesh(const std::filesystem::path& path) {
    auto obj = read_obj_file(path);
    if (!obj) return fail(fmt::format("OBJ : {}", obj.error()));
    MeshModel m;
    m.path = path;
    m.warnings = std::move(obj->warnings);

    const std::filesystem::path dir = path.parent_path();
    TextureSet set(m.textures);
    std::vector<std::uint64_t> texture_of;
    texture_of.reserve(obj->materials.size());
    // Runs parallel to the OBJ's materials: entry i is the texture of material i, and two entries
    // may be equal.
    for (const auto& mat : obj->materials) texture_of.push_back(material_texture(mat, dir, set, m.warnings));
    // Happens only when the OBJ has no material, as each one yields a texture. The grey entry
    // keeps `texture_of` non-empty, which the `size() - 1` below relies on.
    if (m.textures.empty()) {
        m.textures.push_back(solid(170, 170, 170));
        texture_of.push_back(0);
    }
    // An object without a known material takes the last one.
    auto texture_for = [&](const std::optional<std::size_t>& material) {
        // With 3 materials, both an absent material and an index of 7 select entry 2.
        return texture_of[std::min<std::size_t>(material.value_or(texture_of.size() - 1), texture_of.size() - 1)];
    };

    std::uint64_t dropped_vertices = 0, dropped_triangles = 0;
    // Done before the totals are taken, so they count only what is kept.
    for (auto& o : obj->objects) drop_non_finite_vertices(o, dropped_vertices, dropped_triangles);
    if (dropped_vertices != 0)
        m.warnings.push_back(trf("{} sommet(s) aux coordonnées non finies ignoré(s), avec les {} triangle(s) qui les "
                                 "utilisent.",
                                 "{} vertex(es) with non-finite coordinates skipped, with the {} triangle(s) using "
                                 "them.",
                                 dropped_vertices, dropped_triangles));
    std::size_t total_vertices = 0, total_indices = 0;
    for (const auto& o : obj->objects) {
        total_vertices += o.positions.size() / 3;
        total_indices += o.indices.size();
    }
    // Offsets, counts and indices are 32-bit from here on; this check keeps the casts below
    // lossless and `i += base` from wrapping.
    if (total_vertices > std::numeric_limits<std::uint32_t>::max() || total_indices > std::numeric_limits<std::uint32_t>::max())
        return fail("OBJ : generic failure");
    m.vertices.reserve(total_vertices);
    m.indices.reserve(total_indices);

    for (auto& o : obj->objects) {
        const auto base = static_cast<std::uint32_t>(m.vertices.size());
        const std::size_t nv = o.positions.size() / 3;
        const bool has_normals = o.normals.size() == o.positions.size();
        const bool has_uv = o.texcoords.size() == 2 * nv;
        for (std::size_t v = 0; v < nv; ++v) {
            MeshVertex mv{};
            mv.position = {o.positions[3 * v], o.positions[3 * v + 1], o.positions[3 * v + 2]};
            if (has_normals) mv.normal = {o.normals[3 * v], o.normals[3 * v + 1], o.normals[3 * v + 2]};
            // OBJ puts v = 0 at the bottom of the image and the renderer at the top, so 0.25
            // becomes 0.75.
            if (has_uv) mv.uv = {o.texcoords[2 * v], 1.0f - o.texcoords[2 * v + 1]};
            m.vertices.push_back(mv);
        }
        const auto first = static_cast<std::uint32_t>(m.indices.size());
        // Taken before the list may be moved away, after which its size could no longer be relied
        // on.
        const auto count = static_cast<std::uint32_t>(o.indices.size());
        // Shifts the object's own numbering to the shared list: after an object of 4 vertices,
        // index 0 becomes 4.
        if (base != 0)
            for (std::uint32_t& i : o.indices) i += base;
        // An object that holds every index hands its list over rather than copying it.
        if (m.indices.empty() && o.indices.size() == total_indices) m.indices = std::move(o.indices);
        else m.indices.insert(m.indices.end(), o.indices.begin(), o.indices.end());
        // Reads the indices from the model, since the object's list may have been moved; it
        // therefore has to follow the append.
        if (!has_normals) compute_normals(m.vertices.data() + base, nv, m.indices.data() + first, count, base);
        // An object without triangles gets no draw range, though its vertices stay in the list.
        if (count != 0) m.submeshes.push_back({first, count, texture_for(o.material)});
        // Each object's lists go once copied, so the model is not held twice.
        o = ObjObject();
    }

    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const auto& v : m.vertices)
        for (int i = 0; i < 3; ++i) {
            const float p = v.position[i];
            if (std::isnan(p)) continue;
            lo[i] = std::min(lo[i], p);
            hi[i] = std::max(hi[i], p);
        }
    // The midpoint of the box, so x from -2 to 6 gives 2. Without vertices the bounds stay
    // inverted and the centre is 0.
    for (int i = 0; i < 3; ++i) m.centre[i] = lo[i] <= hi[i] ? (lo[i] + hi[i]) / 2.0f : 0.0f;

    // Also reached when every triangle was dropped for its non-finite vertices.
    if (m.indices.empty()) return fail(tr("OBJ : aucun triangle.", "OBJ: no triangle."));
    return m;
}

}  // namespace

// Both a failed allocation and a vector asked to exceed its maximum size end in the same message;
// the partly built model is freed as the exception unwinds. Other exceptions pass through to the
// caller.
Result<MeshModel> load_obj_mesh(const std::filesystem::path& path) {
    try {
        return build_mesh(path);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return fail(tr("OBJ : mémoire insuffisante pour ce modèle.", "OBJ: not enough memory for this model."));
}

}  // namespace lum
