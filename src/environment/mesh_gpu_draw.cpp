/*
 * Draws the textured mesh into an offscreen target, then shows that target in the view.
 * create_mesh_pipelines builds the shared state once; after that, prepare_mesh_callback uploads a
 * changed mesh, sizes the target and renders, and paint_mesh_callback only blits. Both lock the
 * state's mutex, so a paint sees a finished prepare. These functions issue GL calls directly and
 * need the context current.
 */
#include "environment/mesh_gpu_draw.h"

#include <cstddef>

namespace lum {

namespace gl = platform::gl;

namespace {
constexpr GLuint kUniformBinding = 0;
constexpr GLint kMaterialUnit = 0;

void release_textures(std::vector<GLuint>& textures) {
    if (!textures.empty()) glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    textures.clear();
}

// The texture is sRGB, so sampling returns linear values. When the pixel data is shorter than
// width · height · 4, storage is still allocated but no bytes are read, which keeps the upload
// from running past the vector.
GLuint upload_texture(const MeshTexture& image) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const bool whole = image.rgba.size() >= std::size_t(image.width) * image.height * 4;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, static_cast<GLsizei>(image.width),
                 static_cast<GLsizei>(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 whole ? image.rgba.data() : nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    return id;
}

void upload_mesh(MeshGpuState& s, const MeshModel& model) {
    // Bound first because the attribute layout and the element buffer binding are recorded in the
    // bound vertex array; the draw later needs nothing but this object.
    s.vertex_array.bind();
    s.vertex_buffer = gl::Buffer();
    s.index_buffer = gl::Buffer();
    s.vertex_buffer.assign(GL_ARRAY_BUFFER, model.vertices.data(), model.vertices.size() * sizeof(MeshVertex));
    s.index_buffer.assign(GL_ELEMENT_ARRAY_BUFFER, model.indices.data(), model.indices.size() * sizeof(std::uint32_t));
    constexpr auto stride = static_cast<GLsizei>(sizeof(MeshVertex));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(MeshVertex, position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(MeshVertex, normal)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(MeshVertex, uv)));
    // Unbound before the buffers, so later element buffer binds cannot change what the vertex
    // array recorded.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    s.submeshes = model.submeshes;
    // Old texture names are deleted before the new ones are pushed, which keeps the index in the
    // list equal to the material number the submeshes use.
    release_textures(s.textures);
    for (const MeshTexture& t : model.textures) s.textures.push_back(upload_texture(t));
    ++s.mesh_uploads;
}

}  // namespace

// The names are plain integers that nothing else frees, so the last owner must let go while the GL
// context is current.
MeshGpuState::~MeshGpuState() { release_textures(textures); }

Result<std::shared_ptr<MeshGpuState>> create_mesh_pipelines() {
    auto program = gl::Program::from_files("mesh.vert", "mesh.frag");
    if (!program) return std::move(program).take_error();
    auto state = std::make_shared<MeshGpuState>();
    state->program = std::move(*program);
    state->program.bind_block("U", kUniformBinding);
    state->program.bind_sampler("material", kMaterialUnit);
    glUseProgram(0);
    if (auto ok = state->blit.init(); !ok) return std::move(ok).take_error();
    // Reserves the block's size without contents; each prepare overwrites it whole.
    state->uniform_buffer.assign(GL_UNIFORM_BUFFER, nullptr, sizeof(MeshUniformBlock), GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return state;
}

void prepare_mesh_callback(const MeshPaintCallback& cb) {
    if (!cb.gpu) return;
    MeshGpuState& s = *cb.gpu;
    std::lock_guard lock(s.mutex);
    // The state starts at kMeshNoRevision, so a first revision of 0 still uploads. Without a model
    // the old mesh and revision stay, and the upload is tried again at the next prepare.
    if (cb.mesh_revision != s.mesh_revision && cb.model) {
        upload_mesh(s, *cb.model);
        s.mesh_revision = cb.mesh_revision;
    }
    const auto size = mesh_target_size(cb.target_size);
    if (s.target.ensure(static_cast<int>(size[0]), static_cast<int>(size[1]), gl::ColourFormat::Srgb8Alpha8, true))
        ++s.target_creations;
    s.has_target = true;
    const MeshUniformBlock block = mesh_uniform_block(cb);
    s.uniform_buffer.write(GL_UNIFORM_BUFFER, 0, block.data(), sizeof block);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    if (s.vertex_buffer.id() == 0 || s.index_buffer.id() == 0) return;

    s.target.bind();
    // Scissor and write masks also limit glClear, so they are set before it; otherwise state left
    // by earlier drawing could leave old pixels or depth behind.
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_FRAMEBUFFER_SRGB);  // only for this pass: the window's framebuffer is linear
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    s.program.use();
    glBindBufferBase(GL_UNIFORM_BUFFER, kUniformBinding, s.uniform_buffer.id());
    s.vertex_array.bind();
    glActiveTexture(GL_TEXTURE0 + kMaterialUnit);
    for (const MeshSubmesh& sub : s.submeshes) {
        // A material number without a texture would index past the list, so that submesh is not
        // drawn.
        if (sub.material >= s.textures.size()) continue;
        glBindTexture(GL_TEXTURE_2D, s.textures[static_cast<std::size_t>(sub.material)]);
        // With an element buffer bound, the pointer argument is a byte offset: first_index 300
        // becomes 1200.
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(sub.index_count), GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>(std::size_t(sub.first_index) * sizeof(std::uint32_t)));
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glBindBufferBase(GL_UNIFORM_BUFFER, kUniformBinding, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void paint_mesh_callback(const MeshPaintCallback& cb) {
    if (!cb.gpu) return;
    MeshGpuState& s = *cb.gpu;
    std::lock_guard lock(s.mutex);
    // Nothing to blit until a prepare has made the target.
    if (!s.has_target) return;
    s.blit.draw(s.target);
}

}  // namespace lum
