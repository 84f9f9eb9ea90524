#pragma once
// The GPU mesh renderer's GL objects, shared by the view and each frame's paint behind one
// mutex. The mesh needs a depth buffer the toolkit's pass lacks: it is drawn before that pass
// into an sRGB target with depth of its own, then shown over the view's rectangle by a blit that
// encodes it again for the window's linear framebuffer, leaving undrawn areas transparent.

#include <memory>
#include <mutex>
#include <vector>

#include "base/result.h"
#include "environment/mesh_gpu.h"
#include "platform/gpu.h"
#include "platform/gpu_objects.h"

namespace lum {

struct MeshGpuState {
    MeshGpuState() = default;
    ~MeshGpuState();
    MeshGpuState(const MeshGpuState&) = delete;
    MeshGpuState& operator=(const MeshGpuState&) = delete;

    std::mutex mutex;
    platform::gl::Program program;
    platform::gl::SrgbPresenter blit;
    platform::gl::Buffer uniform_buffer;
    platform::gl::VertexArray vertex_array;
    platform::gl::Buffer vertex_buffer;
    platform::gl::Buffer index_buffer;
    std::vector<MeshSubmesh> submeshes;
    std::vector<GLuint> textures;  // one sRGB texture per material
    platform::gl::Target target;   // sRGB colour with depth
    bool has_target = false;
    std::uint64_t mesh_revision = kMeshNoRevision;
    // How often the targets and the mesh were made anew (checks of reuse).
    int target_creations = 0;
    int mesh_uploads = 0;

    static constexpr std::uint64_t kMeshNoRevision = ~std::uint64_t{0};
};

// Builds the programs and the uniform buffer; with the window's GL context current.
Result<std::shared_ptr<MeshGpuState>> create_mesh_pipelines();

// Before the toolkit's pass: uploads a new mesh, follows the view's size, renders offscreen.
void prepare_mesh_callback(const MeshPaintCallback& cb);
// Inside it, with the viewport on the view: the blit.
void paint_mesh_callback(const MeshPaintCallback& cb);

class MeshPaint final : public platform::GpuPaint {
public:
    explicit MeshPaint(MeshPaintCallback cb) : cb_(std::move(cb)) {}
    void prepare() override { prepare_mesh_callback(cb_); }
    void paint(const platform::GpuPaintArea&) override { paint_mesh_callback(cb_); }

private:
    MeshPaintCallback cb_;
};

}  // namespace lum
