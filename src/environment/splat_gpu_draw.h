#pragma once
// The GPU splat renderer's GL objects, shared by the view and each frame's paint behind one
// mutex: the splat data and the draw order as texture buffers, the 144-byte uniform block, and
// one instanced strip per splat blended back to front into the toolkit's pass.

#include <memory>
#include <mutex>

#include "base/result.h"
#include "environment/splat_gpu.h"
#include "platform/gpu.h"
#include "platform/gpu_objects.h"

namespace lum {

struct SplatGpuState {
    std::mutex mutex;
    platform::gl::Program program;
    platform::gl::Buffer uniform_buffer;
    platform::gl::TextureBuffer data_buffer;   // RGBA32UI, three texels per splat
    platform::gl::TextureBuffer order_buffer;  // R32UI
    platform::gl::VertexArray vertex_array;
    std::uint32_t order_capacity = 0;
    std::uint64_t splat_revision = kNoRevision;
    std::uint64_t order_revision = kNoRevision;
    std::uint32_t order_len = 0;
    // How often each buffer was made anew (checks of in-place rewrites).
    int data_creations = 0;
    int order_creations = 0;
};

// Builds the program and the uniform buffer; with the window's GL context current.
Result<std::shared_ptr<SplatGpuState>> create_splat_pipeline();

// Before the toolkit's pass: uploads data and order when their revisions changed, and the
// uniform block every time.
void prepare_splat_callback(const SplatPaintCallback& cb);
// Inside it, with the viewport on the view: one instanced draw.
void paint_splat_callback(const SplatPaintCallback& cb);

// The two halves as a paint of the GPU layer.
class SplatPaint final : public platform::GpuPaint {
public:
    explicit SplatPaint(SplatPaintCallback cb) : cb_(std::move(cb)) {}
    void prepare() override { prepare_splat_callback(cb_); }
    void paint(const platform::GpuPaintArea&) override { paint_splat_callback(cb_); }

private:
    SplatPaintCallback cb_;
};

}  // namespace lum
