/*
 * Uploads the packed splats, their draw order and the uniform block, then draws everything with
 * one instanced call. Creation leaves both texture buffers empty; the prepare step fills them when
 * the callback's revisions differ from those in the shared state, and the paint step draws what
 * was last uploaded. Prepare therefore has to run before paint, and each holds the state's mutex
 * while it works.
 */
#include "environment/splat_gpu_draw.h"

namespace lum {

namespace gl = platform::gl;

namespace {
// The samplers are pointed at these units once, at creation, so paint must bind the buffers to the
// same numbers.
constexpr GLint kDataUnit = 1;
constexpr GLint kOrderUnit = 2;
constexpr GLuint kUniformBinding = 0;
}  // namespace

Result<std::shared_ptr<SplatGpuState>> create_splat_pipeline() {
    auto program = gl::Program::from_files("splat.vert", "splat.frag");
    if (!program) return std::move(program).take_error();
    auto state = std::make_shared<SplatGpuState>();
    state->program = std::move(*program);
    state->program.bind_block("U", kUniformBinding);
    state->program.bind_sampler("splat_data", kDataUnit);
    state->program.bind_sampler("splat_order", kOrderUnit);
    glUseProgram(0);
    state->uniform_buffer.assign(GL_UNIFORM_BUFFER, nullptr, sizeof(SplatUniformBlock), GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return state;
}

void prepare_splat_callback(const SplatPaintCallback& cb) {
    if (!cb.gpu) return;
    SplatGpuState& s = *cb.gpu;
    std::lock_guard lock(s.mutex);
    // Missing or empty data leaves the old buffer and the old revision in place, so a later frame
    // tries again.
    if (cb.splat_revision != s.splat_revision && cb.data && !cb.data->empty()) {
        s.data_buffer = gl::TextureBuffer();
        s.data_buffer.assign(cb.data->data(), cb.data->size() * sizeof(float), GL_RGBA32UI);
        s.splat_revision = cb.splat_revision;
        ++s.data_creations;
    }
    if (cb.order_revision != s.order_revision && cb.order && !cb.order->empty()) {
        const auto n = static_cast<std::uint32_t>(cb.order->size());
        const std::size_t bytes = cb.order->size() * sizeof(std::uint32_t);
        // With a capacity of 1000, an order of 800 entries is rewritten in place and order_len
        // becomes 800, which keeps the 200 stale entries out of the draw; 1200 entries need a new
        // buffer.
        if (s.order_buffer.empty() || s.order_capacity < n) {
            s.order_buffer = gl::TextureBuffer();
            s.order_buffer.assign(cb.order->data(), bytes, GL_R32UI);
            s.order_capacity = n;
            ++s.order_creations;
        } else {
            s.order_buffer.write(0, cb.order->data(), bytes);
        }
        s.order_len = n;
        s.order_revision = cb.order_revision;
    }
    const SplatUniformBlock block = splat_uniform_block(cb);
    s.uniform_buffer.write(GL_UNIFORM_BUFFER, 0, block.data(), sizeof block);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
}

void paint_splat_callback(const SplatPaintCallback& cb) {
    if (!cb.gpu) return;
    SplatGpuState& s = *cb.gpu;
    std::lock_guard lock(s.mutex);
    const std::uint32_t n = splat_instance_count(s.order_len, cb.count);
    if (s.data_buffer.empty() || s.order_buffer.empty() || n == 0) return;
    s.program.use();
    glBindBufferBase(GL_UNIFORM_BUFFER, kUniformBinding, s.uniform_buffer.id());
    s.data_buffer.bind(kDataUnit);
    s.order_buffer.bind(kOrderUnit);
    s.vertex_array.bind();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // Colours count as already multiplied by alpha: 0.5 at alpha 0.5 over a background of 1 gives
    // 0.5 + 1 × 0.5 = 1.
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(n));
    glBindVertexArray(0);
    glBindBufferBase(GL_UNIFORM_BUFFER, kUniformBinding, 0);
}

}  // namespace lum
