#pragma once
// Owned OpenGL objects for the GPU paints: programs built from our GLSL, buffers, storage read
// through texture buffers, offscreen targets and the pass that shows an sRGB target on the
// window's linear framebuffer. Use them with the window's context current (UI thread).

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/gl.h"

namespace lum::platform::gl {

// GLSL of shaders/NAME as built into the program; empty when there is no such file.
std::string_view shader_source(std::string_view file_name);

class Program {
public:
    // Compiles and links; the error holds the driver's log.
    static Result<Program> build(std::string_view vertex_source, std::string_view fragment_source);
    // The same from two files of shaders/.
    static Result<Program> from_files(std::string_view vertex_file, std::string_view fragment_file);

    Program() = default;
    ~Program();
    Program(Program&& other) noexcept;
    Program& operator=(Program&& other) noexcept;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    GLuint id() const { return id_; }
    void use() const;
    GLint uniform(const char* name) const;
    // Points a uniform block at a binding index and a sampler at a texture unit.
    void bind_block(const char* name, GLuint binding) const;
    void bind_sampler(const char* name, GLint unit) const;

private:
    GLuint id_ = 0;
};

class Buffer {
public:
    Buffer() = default;
    ~Buffer();
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // New storage of `bytes` (contents copied when `data` is given).
    void assign(GLenum target, const void* data, std::size_t bytes, GLenum usage = GL_STATIC_DRAW);
    // Rewrites part of the storage in place; the range must lie within it.
    void write(GLenum target, std::size_t offset, const void* data, std::size_t bytes);
    GLuint id() const { return id_; }
    std::size_t bytes() const { return bytes_; }

private:
    GLuint id_ = 0;
    std::size_t bytes_ = 0;
};

// A buffer read in shaders with texelFetch: 32-bit words keep their bits (GL_RGBA32UI, GL_R32UI).
class TextureBuffer {
public:
    TextureBuffer() = default;
    ~TextureBuffer();
    TextureBuffer(TextureBuffer&& other) noexcept;
    TextureBuffer& operator=(TextureBuffer&& other) noexcept;
    TextureBuffer(const TextureBuffer&) = delete;
    TextureBuffer& operator=(const TextureBuffer&) = delete;

    void assign(const void* data, std::size_t bytes, GLenum internal_format);
    void write(std::size_t offset, const void* data, std::size_t bytes);
    void bind(GLint unit) const;
    std::size_t bytes() const { return buffer_.bytes(); }
    bool empty() const { return texture_ == 0; }

private:
    Buffer buffer_;
    GLuint texture_ = 0;
};

// Core profile draws need a vertex array bound, even one without attributes.
class VertexArray {
public:
    VertexArray() = default;
    ~VertexArray();
    VertexArray(VertexArray&& other) noexcept;
    VertexArray& operator=(VertexArray&& other) noexcept;
    VertexArray(const VertexArray&) = delete;
    VertexArray& operator=(const VertexArray&) = delete;

    void bind();
    GLuint id() const { return id_; }

private:
    GLuint id_ = 0;
};

enum class ColourFormat { Rgba8, Srgb8Alpha8 };

// An offscreen colour target with an optional depth buffer, shown in the toolkit as an image.
class Target {
public:
    Target() = default;
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    // Creates the target anew only when size or format changed; returns whether it did.
    bool ensure(int width, int height, ColourFormat format, bool depth);
    // Binds it for drawing with the viewport over all of it.
    void bind() const;
    GLuint texture() const { return colour_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The toolkit image of the target, upright: GL stores rows bottom-up.
    ImTextureID image() const;
    static ImVec2 image_uv0() { return {0.0f, 1.0f}; }
    static ImVec2 image_uv1() { return {1.0f, 0.0f}; }
    // The stored bytes, rows top-down.
    std::vector<std::uint8_t> read_rgba() const;

private:
    void release();

    GLuint framebuffer_ = 0;
    GLuint colour_ = 0;
    GLuint depth_ = 0;
    int width_ = 0;
    int height_ = 0;
    ColourFormat format_ = ColourFormat::Rgba8;
    bool has_depth_ = false;
};

// Draws an sRGB target over the current viewport with its colours encoded again, so the linear
// window framebuffer shows what the target holds. Premultiplied alpha, blended over what is there.
class SrgbPresenter {
public:
    Status init();
    void draw(const Target& source);

private:
    Program program_;
    VertexArray empty_;
};

}  // namespace lum::platform::gl
