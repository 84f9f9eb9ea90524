/*
 * Wraps OpenGL objects in owners that delete them, and builds on these a shader program loader, an
 * offscreen target and a pass that draws such a target over the current framebuffer. An id of 0
 * means "nothing owned": default construction makes no GL call, objects appear on the first
 * assign, bind or ensure, and moves leave 0 behind so that each id has one owner. SrgbPresenter
 * ties the pieces together: init loads its program from the built-in shader table, and draw
 * samples a Target's texture with an empty vertex array. Many methods change global GL bindings
 * and do not restore the earlier ones.
 */
#include "platform/gpu_objects.h"

#include <cstring>
#include <string>
#include <utility>

namespace lum::platform::gl {

// Filled by the build from the files of shaders/. Sizes are pointed to so that the table needs no
// initialisation at run time: static objects elsewhere may read it first.
struct ShaderFile {
    const char* name;
    const unsigned char* bytes;
    const unsigned long* size;
};
extern const ShaderFile kShaderFiles[];
extern const std::size_t kShaderFileCount;

// Returns a view straight into the built-in table, with no copy. An unknown name and an empty file
// both give an empty view, which from_files reports as a missing shader.
std::string_view shader_source(std::string_view file_name) {
    for (std::size_t i = 0; i < kShaderFileCount; ++i)
        if (file_name == kShaderFiles[i].name)
            return {reinterpret_cast<const char*>(kShaderFiles[i].bytes), *kShaderFiles[i].size};
    return {};
}

namespace {

std::string info_log(GLuint object, bool program) {
    GLint length = 0;
    program ? glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length) : glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // GL may report a length of 0 when there is no log; the buffer still gets one byte, and
    // written then cuts the string back to empty.
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    program ? glGetProgramInfoLog(object, length, &written, log.data())
            : glGetShaderInfoLog(object, length, &written, log.data());
    log.resize(static_cast<std::size_t>(std::max(written, 0)));
    while (!log.empty() && (log.back() == '\n' || log.back() == '\0')) log.pop_back();
    return log;
}

// On success the caller owns the shader id and must delete it; on failure it is deleted here,
// after its log has been read.
Result<GLuint> compile(GLenum stage, std::string_view source) {
    const GLuint shader = glCreateShader(stage);
    const char* text = source.data();
    // A string_view need not end in a null character, so the length is passed explicitly.
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        std::string log = info_log(shader, false);
        glDeleteShader(shader);
        return fail(std::string(stage == GL_VERTEX_SHADER ? "vertex" : "fragment") + " shader: " + log);
    }
    return shader;
}

}  // namespace

Result<Program> Program::build(std::string_view vertex_source, std::string_view fragment_source) {
    auto vs = compile(GL_VERTEX_SHADER, vertex_source);
    if (!vs) return std::move(vs).take_error();
    auto fs = compile(GL_FRAGMENT_SHADER, fragment_source);
    if (!fs) {
        // The vertex shader is a bare id with no owner, so this early exit has to delete it.
        glDeleteShader(*vs);
        return std::move(fs).take_error();
    }
    Program p;
    p.id_ = glCreateProgram();
    glAttachShader(p.id_, *vs);
    glAttachShader(p.id_, *fs);
    glLinkProgram(p.id_);
    // Deleting an attached shader only marks it: GL frees it once the program that holds it is
    // gone.
    glDeleteShader(*vs);
    glDeleteShader(*fs);
    GLint ok = 0;
    glGetProgramiv(p.id_, GL_LINK_STATUS, &ok);
    // The log is read while p still owns the program; p's destructor then deletes the failed
    // program on return.
    if (!ok) return fail("shader link: " + info_log(p.id_, true));
    return p;
}

Result<Program> Program::from_files(std::string_view vertex_file, std::string_view fragment_file) {
    const auto vs = shader_source(vertex_file);
    const auto fs = shader_source(fragment_file);
    if (vs.empty()) return fail("no shader " + std::string(vertex_file));
    if (fs.empty()) return fail("no shader " + std::string(fragment_file));
    return build(vs, fs);
}

Program::~Program() {
    if (id_) glDeleteProgram(id_);
}

Program::Program(Program&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

Program& Program::operator=(Program&& other) noexcept {
    if (this != &other) {
        if (id_) glDeleteProgram(id_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void Program::use() const { glUseProgram(id_); }

// Gives -1 for a name that is not an active uniform, and GL ignores glUniform calls on location
// -1.
GLint Program::uniform(const char* name) const { return glGetUniformLocation(id_, name); }

void Program::bind_block(const char* name, GLuint binding) const {
    const GLuint index = glGetUniformBlockIndex(id_, name);
    // The linker may drop an unused block; it then has no index, and binding it would raise a GL
    // error.
    if (index != GL_INVALID_INDEX) glUniformBlockBinding(id_, index, binding);
}

void Program::bind_sampler(const char* name, GLint unit) const {
    // glUniform1i acts on the program in use, so this one is made current first, and it stays
    // current afterwards.
    glUseProgram(id_);
    glUniform1i(glGetUniformLocation(id_, name), unit);
}

Buffer::~Buffer() {
    if (id_) glDeleteBuffers(1, &id_);
}

Buffer::Buffer(Buffer&& other) noexcept : id_(std::exchange(other.id_, 0)), bytes_(std::exchange(other.bytes_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        if (id_) glDeleteBuffers(1, &id_);
        id_ = std::exchange(other.id_, 0);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

// Later calls keep the same id and replace its storage, so the old contents are gone even when the
// size is unchanged.
void Buffer::assign(GLenum target, const void* data, std::size_t bytes, GLenum usage) {
    if (!id_) glGenBuffers(1, &id_);
    glBindBuffer(target, id_);
    glBufferData(target, static_cast<GLsizeiptr>(bytes), data, usage);
    bytes_ = bytes;
}

void Buffer::write(GLenum target, std::size_t offset, const void* data, std::size_t bytes) {
    // The subtraction cannot wrap, because offset is checked first. With 100 bytes stored, 20
    // bytes at offset 90 are refused since only 10 remain. A refused write changes nothing and
    // reports nothing.
    if (!id_ || offset > bytes_ || bytes > bytes_ - offset) return;
    glBindBuffer(target, id_);
    glBufferSubData(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), data);
}

TextureBuffer::~TextureBuffer() {
    if (texture_) glDeleteTextures(1, &texture_);
}

TextureBuffer::TextureBuffer(TextureBuffer&& other) noexcept
    : buffer_(std::move(other.buffer_)), texture_(std::exchange(other.texture_, 0)) {}

TextureBuffer& TextureBuffer::operator=(TextureBuffer&& other) noexcept {
    if (this != &other) {
        if (texture_) glDeleteTextures(1, &texture_);
        buffer_ = std::move(other.buffer_);
        texture_ = std::exchange(other.texture_, 0);
    }
    return *this;
}

void TextureBuffer::assign(const void* data, std::size_t bytes, GLenum internal_format) {
    buffer_.assign(GL_TEXTURE_BUFFER, data, bytes, GL_DYNAMIC_DRAW);
    if (!texture_) glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_BUFFER, texture_);
    // Attached anew on each assign, so a different internal format takes effect. The buffer is
    // filled first because its id becomes a real buffer object only once it has been bound.
    glTexBuffer(GL_TEXTURE_BUFFER, internal_format, buffer_.id());
    glBindTexture(GL_TEXTURE_BUFFER, 0);
}

void TextureBuffer::write(std::size_t offset, const void* data, std::size_t bytes) {
    // The texture reads the buffer's storage directly, so it needs no new attachment here.
    buffer_.write(GL_TEXTURE_BUFFER, offset, data, bytes);
}

void TextureBuffer::bind(GLint unit) const {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_BUFFER, texture_);
    // Unit 0 is made active again so that later glBindTexture calls don't land on this unit.
    glActiveTexture(GL_TEXTURE0);
}

VertexArray::~VertexArray() {
    if (id_) glDeleteVertexArrays(1, &id_);
}

VertexArray::VertexArray(VertexArray&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

VertexArray& VertexArray::operator=(VertexArray&& other) noexcept {
    if (this != &other) {
        if (id_) glDeleteVertexArrays(1, &id_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void VertexArray::bind() {
    if (!id_) glGenVertexArrays(1, &id_);
    glBindVertexArray(id_);
}

Target::~Target() { release(); }

void Target::release() {
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    if (colour_) glDeleteTextures(1, &colour_);
    if (depth_) glDeleteRenderbuffers(1, &depth_);
    // Cleared ids make a second release do nothing, and a zero framebuffer_ makes the next ensure
    // build everything.
    framebuffer_ = colour_ = depth_ = 0;
    width_ = height_ = 0;
}

// True means new storage with undefined contents, so the caller has to draw again; false means the
// old picture is still there. Sizes are clamped before the comparison: asking twice for 0 by 0
// builds a 1 by 1 target once, then returns false.
bool Target::ensure(int width, int height, ColourFormat format, bool depth) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (framebuffer_ && width == width_ && height == height_ && format == format_ && depth == has_depth_) return false;
    release();
    width_ = width;
    height_ = height;
    format_ = format;
    has_depth_ = depth;
    glGenTextures(1, &colour_);
    glBindTexture(GL_TEXTURE_2D, colour_);
    glTexImage2D(GL_TEXTURE_2D, 0, format == ColourFormat::Srgb8Alpha8 ? GL_SRGB8_ALPHA8 : GL_RGBA8, width, height, 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // GL's default minifying filter expects mipmaps; with only level 0 present the texture would
    // be incomplete and not sample properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
    if (depth) {
        glGenRenderbuffers(1, &depth_);
        glBindRenderbuffer(GL_RENDERBUFFER, depth_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
    }
    // Building ends with the window's framebuffer bound, so bind has to come after ensure, not
    // before it.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

void Target::bind() const {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, width_, height_);
}

// The handle is the texture id itself, not a reference that keeps it alive: it goes stale when
// ensure rebuilds the target or the target is destroyed.
ImTextureID Target::image() const { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(colour_)); }

std::vector<std::uint8_t> Target::read_rgba() const {
    const std::size_t row = static_cast<std::size_t>(width_) * 4;
    std::vector<std::uint8_t> bottom_up(row * static_cast<std::size_t>(height_));
    std::vector<std::uint8_t> out(bottom_up.size());
    if (!framebuffer_) return out;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // GL delivers the bottom row first. With a height of 3, output row 0 comes from row 2, row 1
    // from row 1 and row 2 from row 0.
    for (int y = 0; y < height_; ++y)
        std::memcpy(out.data() + static_cast<std::size_t>(y) * row,
                    bottom_up.data() + static_cast<std::size_t>(height_ - 1 - y) * row, row);
    return out;
}

// Once the program exists, further calls do nothing. After a failure program_ stays empty, so draw
// returns early and a later init tries again.
Status SrgbPresenter::init() {
    if (program_.id()) return {};
    auto p = Program::from_files("present.vert", "present.frag");
    if (!p) return std::move(p).take_error();
    program_ = std::move(*p);
    // The sampler's unit is stored in the program, so setting it once is enough for all later
    // draws.
    program_.bind_sampler("source", 0);
    return {};
}

void SrgbPresenter::draw(const Target& source) {
    if (!program_.id() || !source.texture()) return;
    program_.use();
    empty_.bind();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source.texture());
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // With this enabled, an sRGB framebuffer would convert the written colours once more.
    glDisable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Source colours already carry their alpha, hence the factor of one. Half-opaque red, stored
    // as (0.5, 0, 0, 0.5), over white gives (1, 0.5, 0.5).
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // No attributes are set up, so the vertex shader has to derive the three positions from the
    // vertex index.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace lum::platform::gl
