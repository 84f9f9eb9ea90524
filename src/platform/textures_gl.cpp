// The OpenGL backend of the texture layer. Texture objects and their parameters are OpenGL 1.1
// entry points that libGL exports itself, so no loader is needed beside the toolkit's.
#include <GL/gl.h>

#include "platform/textures.h"

namespace lum::platform {

// Does the pixel transfer for creation, replacement and row updates. The toolkit shares this
// context, so the texture bound on entry is bound again before returning.
bool GlTextures::upload(std::uint64_t id, int width, int first_row, int rows, const std::uint8_t* rgba, bool in_place) {
    if (max_side_ == 0) {
        GLint m = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m);
        // The limit is asked for once and kept; 1024 stands in when the query gives nothing
        // usable.
        max_side_ = m > 0 ? int(m) : 1024;
    }
    if (width > max_side_ || first_row + rows > max_side_) return false;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, GLuint(id));
    // Rows are packed: the toolkit's backend may have left other unpacking in place.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    // Errors left by earlier calls are discarded, so the check after the upload reports this
    // upload alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    if (in_place) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first_row, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    } else {
        // The default minifying filter expects mipmaps, and with level 0 alone the texture would
        // be incomplete. These settings stay with the texture object, so the in-place path does
        // not repeat them.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, rows, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    }
    const bool ok = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    return ok;
}

std::uint64_t GlTextures::create(std::string_view, int width, int height, const std::uint8_t* rgba) {
    if (!open_) return 0;
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) return 0;
    // On failure the fresh name is deleted and no size is recorded, so nothing is left to release.
    if (!upload(name, width, 0, height, rgba, false)) {
        glDeleteTextures(1, &name);
        return 0;
    }
    sizes_[name] = {width, height};
    return name;
}

bool GlTextures::replace(std::uint64_t id, int width, int height, const std::uint8_t* rgba) {
    auto it = sizes_.find(id);
    if (!open_ || it == sizes_.end()) return false;
    // An unchanged size overwrites the existing storage; another size allocates it anew under the
    // same id, so ids held elsewhere stay good. The recorded size changes only once the upload has
    // succeeded.
    const bool same = it->second == std::pair<int, int>{width, height};
    if (!upload(id, width, 0, height, rgba, same)) return false;
    it->second = {width, height};
    return true;
}

bool GlTextures::update_rows(std::uint64_t id, int first_row, int rows, const std::uint8_t* rgba) {
    auto it = sizes_.find(id);
    // Subtracting avoids the overflow that first_row + rows could give. With height 10 and first
    // row 8, 2 rows pass and 3 are refused.
    if (!open_ || it == sizes_.end() || first_row < 0 || rows <= 0 || rows > it->second.second - first_row) return false;
    return upload(id, it->second.first, first_row, rows, rgba, true);
}

void GlTextures::release(std::uint64_t id) {
    // The record is erased first, even after shutdown; OpenGL is then called only for a known id
    // while the context is still open.
    if (sizes_.erase(id) == 0 || !open_) return;
    const GLuint name = GLuint(id);
    glDeleteTextures(1, &name);
}

}  // namespace lum::platform
