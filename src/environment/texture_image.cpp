/*
 * Turns PNG, JPEG and WebP bytes into 8-bit RGBA pixels through libpng, libjpeg and libwebp. One
 * path decodes at full size and refuses images over a limit, one writes into the caller's memory
 * when the size matches exactly, and one reads the header first, chooses a decode size within a
 * pixel budget and then shrinks the result to a side limit. In each path the size is checked
 * before pixels are decoded. Failures come back as an empty optional, false or an error result,
 * and libjpeg's jumps end inside jpeg_into.
 */
#include "environment/texture_image.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <limits>
#include <string>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"

namespace lum {

namespace {

// Takes 64-bit sides so that the product cannot wrap: both are held to a 32-bit max_side before
// they are multiplied. A negative int widened by a caller becomes huge and fails the side test.
bool size_allowed(std::uint64_t w, std::uint64_t h, std::uint32_t max_side) {
    return w > 0 && h > 0 && w <= max_side && h <= max_side && w * h <= kMaxDecodedPixels;
}

// `mgr` has to stay the first member: libjpeg hands back a pointer to it alone, and jpeg_fail
// casts that pointer to the whole struct to reach `jump`.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the process. The library requires that this
// function does not return, hence the jump back to the setjmp in jpeg_into, which must still be
// running.
[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Drops warnings and trace messages that the default handler could print to stderr. Data that
// causes a mere warning is still decoded.
void jpeg_quiet(j_common_ptr, int) {}

// Where the rows go: into `grow`, sized once the header is read, or into the caller's `dst`
// when the image has exactly the size asked for.
struct JpegTarget {
    MeshTexture* grow = nullptr;
    std::uint8_t* dst = nullptr;
    // Bytes from one row of `dst` to the next; not read when `grow` is set.
    std::size_t stride = 0;
    // With `dst`, the exact size the image must have; with `header_only`, the result.
    std::uint32_t width = 0, height = 0;
    unsigned scale_denom = 1;  // decoded at 1/denom of its size (growing target only)
    bool header_only = false;  // only width and height are read, into the fields above
};

// False on any error. Kept free of objects with destructors, since the library's errors leave
// through longjmp.
bool jpeg_into(Bytes data, JpegTarget& target, std::uint32_t max_side) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_quiet;
    // Fatal libjpeg errors below land here with a non-zero value, so this comes before the first
    // call that can raise one. The decompressor's memory is released on this path too.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // The library reads straight from `data` without copying it, so the bytes must stay valid
    // until the decompressor is destroyed.
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    // TRUE demands an actual image: a stream holding only tables counts as an error.
    const bool header = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
    if (header && target.header_only) {
        target.width = cinfo.image_width;
        target.height = cinfo.image_height;
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    // Computes the reduced size before decoding starts, so that it can be checked first. Sizes
    // round up: 4001 at 1/4 becomes 1001, as ceil_div gives.
    if (header && target.grow && target.scale_denom > 1) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = target.scale_denom;
        jpeg_calc_output_dimensions(&cinfo);
    }
    // Three cases: a reduced decode is judged by its output size, a full one by the header's size,
    // and a caller's buffer by an exact match, where max_side plays no part.
    const bool size_ok =
        header && (target.grow ? target.scale_denom > 1 ? size_allowed(cinfo.output_width, cinfo.output_height, max_side)
                                                        : size_allowed(cinfo.image_width, cinfo.image_height, max_side)
                               : cinfo.image_width == target.width && cinfo.image_height == target.height);
    if (!size_ok) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Makes the library write four bytes per pixel with opaque alpha. A source it cannot convert
    // to this, such as CMYK, leaves through the error path.
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    std::uint8_t* dst = target.dst;
    std::size_t stride = target.stride;
    if (target.grow) {
        target.grow->width = cinfo.output_width;
        target.grow->height = cinfo.output_height;
        // Widened before multiplying: 32768 × 32768 × 4 is 2^32, which would wrap to 0 in 32 bits.
        target.grow->rgba.resize(static_cast<std::size_t>(cinfo.output_width) * cinfo.output_height * 4);
        dst = target.grow->rgba.data();
        stride = static_cast<std::size_t>(cinfo.output_width) * 4;
    } else if (cinfo.output_width != target.width || cinfo.output_height != target.height) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // The library advances output_scanline itself as it delivers rows. With a stride of 512, row 2
    // starts at byte 1024, and the bytes between rows are left untouched.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = dst + static_cast<std::size_t>(cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Judges by the leading bytes, with the length tested before each comparison, so short or empty
// input ends as Unknown without being read past its end.
ImageFormat sniff_format(Bytes data) {
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (data.size() >= 8 && std::equal(kPng, kPng + 8, data.begin())) return ImageFormat::Png;
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageFormat::Jpeg;
    // Bytes 4 to 7 hold the container's length and vary from file to file, so they are skipped.
    if (data.size() >= 12 && std::equal(data.begin(), data.begin() + 4, "RIFF") &&
        std::equal(data.begin() + 8, data.begin() + 12, "WEBP"))
        return ImageFormat::Webp;
    return ImageFormat::Unknown;
}

}  // namespace

std::optional<MeshTexture> decode_png(Bytes data, std::uint32_t max_side) {
    png_image img{};
    // libpng checks this field, so it must be set before the first call.
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return std::nullopt;
    // Only the header has been read so far, which lets an oversized image be refused before its
    // pixels get memory.
    if (!size_allowed(img.width, img.height, max_side)) {
        png_image_free(&img);
        return std::nullopt;
    }
    // Has libpng convert palette, grey and 16-bit images to 8-bit RGBA. It must be set between the
    // begin and finish calls, since begin fills in the file's own format.
    img.format = PNG_FORMAT_RGBA;
    MeshTexture out;
    out.width = img.width;
    out.height = img.height;
    out.rgba.resize(static_cast<std::size_t>(img.width) * img.height * 4);
    // A stride of 0 means rows without gaps. On success libpng has already released its own state,
    // so the normal return needs no png_image_free.
    if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&img);
        return std::nullopt;
    }
    return out;
}

// Decodes at full size into a growing target; after an error the rows already written are dropped
// with `out`.
std::optional<MeshTexture> decode_jpeg(Bytes data, std::uint32_t max_side) {
    MeshTexture out;
    JpegTarget target;
    target.grow = &out;
    if (!jpeg_into(data, target, max_side)) return std::nullopt;
    return out;
}

std::optional<MeshTexture> decode_webp(Bytes data, std::uint32_t max_side) {
    int w = 0, h = 0;
    // Reads the header alone, so the size is checked before any pixel memory is reserved.
    if (!WebPGetInfo(data.data(), data.size(), &w, &h) || !size_allowed(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), max_side))
        return std::nullopt;
    MeshTexture out;
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    // The buffer's size goes along, so the decoder can refuse to write past its end; null signals
    // a failure.
    if (!WebPDecodeRGBAInto(data.data(), data.size(), out.rgba.data(), out.rgba.size(), static_cast<int>(out.width * 4)))
        return std::nullopt;
    return out;
}

// Looks at the name alone, not the content. Only ASCII letters are lowered, which makes the result
// independent of the locale: PHOTO.JPG is taken as .jpg.
ImageFormat image_format_from_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == ".png") return ImageFormat::Png;
    if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::Jpeg;
    if (ext == ".webp") return ImageFormat::Webp;
    return ImageFormat::Unknown;
}

// Chooses the decoder by extension before reading, so an unknown extension costs no file access.
// Content that does not match its extension fails in the decoder and gives an empty result.
std::optional<MeshTexture> decode_image_file(const std::filesystem::path& path) {
    std::optional<MeshTexture> (*decode)(Bytes, std::uint32_t) = nullptr;
    switch (image_format_from_extension(path)) {
        case ImageFormat::Png: decode = decode_png; break;
        case ImageFormat::Jpeg: decode = decode_jpeg; break;
        case ImageFormat::Webp: decode = decode_webp; break;
        case ImageFormat::Unknown: return std::nullopt;
    }
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::nullopt;
    // This value lifts the limit per side; the limit on total pixels in size_allowed still holds.
    return decode(*bytes, 0xFFFFFFFFu);
}

// Gets the size without decoding pixels. An unreadable header or a size of zero gives an empty
// result, so callers can rely on both sides being at least 1.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_header_size(ImageFormat format, Bytes data) {
    switch (format) {
        case ImageFormat::Png: {
            png_image img{};
            img.version = PNG_IMAGE_VERSION;
            if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return std::nullopt;
            const std::pair<std::uint32_t, std::uint32_t> size{img.width, img.height};
            // Decoding stops after the header, so libpng's state has to be released by hand.
            png_image_free(&img);
            return size;
        }
        case ImageFormat::Jpeg: {
            JpegTarget t;
            t.header_only = true;
            // The side limit passed here has no effect, as a header-only read returns before the
            // size check.
            if (!jpeg_into(data, t, 0xFFFFFFFFu) || t.width == 0 || t.height == 0) return std::nullopt;
            return std::pair{t.width, t.height};
        }
        case ImageFormat::Webp: {
            int w = 0, h = 0;
            if (!WebPGetInfo(data.data(), data.size(), &w, &h) || w <= 0 || h <= 0) return std::nullopt;
            return std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
        }
        case ImageFormat::Unknown: break;
    }
    return std::nullopt;
}

namespace {

// Adds 1 when there is a remainder, so 7 / 2 gives 4; unlike (a + b - 1) / b this cannot overflow
// for a large `a`.
std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) { return a / b + (a % b != 0); }

// The JPEG reduction that brings w x h within `max_pixels`; 0 when none does.
unsigned jpeg_denom(std::uint32_t w, std::uint32_t h, std::uint64_t max_pixels) {
    // Tries the mildest reduction first. For 10000 × 8000 and a budget of 16 million pixels, 1
    // gives 80 million, 2 gives 20 million and 4 gives 5 million, so 4 is returned.
    for (unsigned d : {1u, 2u, 4u, 8u})
        if (std::uint64_t{ceil_div(w, d)} * ceil_div(h, d) <= max_pixels) return d;
    return 0;
}

}  // namespace

// Gives the size to decode at, which can still exceed max_side; decode_texture shrinks the result
// afterwards. Over the budget, JPEG has its fixed reductions and WebP can scale to any size, while
// PNG has no reduced decode here and is refused.
std::optional<std::pair<std::uint32_t, std::uint32_t>> texture_decode_size(ImageFormat format, std::uint32_t w, std::uint32_t h,
                                                                           std::uint32_t max_side, std::uint64_t max_pixels) {
    if (w == 0 || h == 0) return std::nullopt;
    if (std::uint64_t{w} * h <= max_pixels) return std::pair{w, h};
    if (format == ImageFormat::Jpeg) {
        const unsigned d = jpeg_denom(w, h, max_pixels);
        if (d == 0) return std::nullopt;
        return std::pair{ceil_div(w, d), ceil_div(h, d)};
    }
    if (format == ImageFormat::Webp) {
        // The decoder can go straight to the final size: 8192 × 4096 with a side limit of 2048
        // becomes 2048 × 1024.
        const auto fitted = fitted_size(w, h, max_side);
        if (std::uint64_t{fitted.first} * fitted.second <= max_pixels) return fitted;
    }
    return std::nullopt;
}

// Reads the header, settles the decode size, decodes and then fits to max_side. The budget is thus
// applied before any large allocation, and a large image is reduced where decode_image would
// refuse it.
std::optional<MeshTexture> decode_texture(ImageFormat format, Bytes data, std::uint32_t max_side, std::uint64_t max_pixels) {
    const auto size = image_header_size(format, data);
    if (!size) return std::nullopt;
    const auto [w, h] = *size;
    const auto target = texture_decode_size(format, w, h, max_side, max_pixels);
    if (!target) return std::nullopt;
    const bool full = target->first == w && target->second == h;
    std::optional<MeshTexture> image;
    switch (format) {
        case ImageFormat::Png: image = decode_png(data); break;
        case ImageFormat::Jpeg: {
            if (full) {
                image = decode_jpeg(data);
                break;
            }
            MeshTexture out;
            JpegTarget t;
            t.grow = &out;
            // Same inputs as in texture_decode_size, so the same reduction comes out; it is above
            // 1 here, because a reduction of 1 would have been the full size.
            t.scale_denom = jpeg_denom(w, h, max_pixels);
            if (jpeg_into(data, t, 0xFFFFFFFFu)) image = std::move(out);
            break;
        }
        case ImageFormat::Webp: {
            if (full) {
                image = decode_webp(data);
                break;
            }
            WebPDecoderConfig config;
            // Fails when the library's version does not match its header. It also resets the whole
            // config, so the fields are set after it.
            if (!WebPInitDecoderConfig(&config)) return std::nullopt;
            MeshTexture out;
            out.width = target->first;
            out.height = target->second;
            out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
            config.options.use_scaling = 1;
            config.options.scaled_width = static_cast<int>(out.width);
            config.options.scaled_height = static_cast<int>(out.height);
            config.output.colorspace = MODE_RGBA;
            // The decoder writes directly into out.rgba, which must be neither resized nor moved
            // until WebPDecode has returned.
            config.output.is_external_memory = 1;
            config.output.u.RGBA.rgba = out.rgba.data();
            config.output.u.RGBA.stride = static_cast<int>(out.width * 4);
            config.output.u.RGBA.size = out.rgba.size();
            const bool ok = WebPDecode(data.data(), data.size(), &config) == VP8_STATUS_OK;
            // Frees what the library allocated for itself; the external pixels stay with `out`.
            WebPFreeDecBuffer(&config.output);
            if (ok) image = std::move(out);
            break;
        }
        case ImageFormat::Unknown: break;
    }
    if (!image) return std::nullopt;
    // A full or reduced decode may still be over the side limit; an image already within it passes
    // through unchanged.
    return fit_texture(std::move(*image), max_side);
}

// Trusts the content rather than a file name, and refuses an image over max_side instead of
// shrinking it.
Result<MeshTexture> decode_image(Bytes data, std::uint32_t max_side) {
    std::optional<MeshTexture> image;
    switch (sniff_format(data)) {
        case ImageFormat::Png: image = decode_png(data, max_side); break;
        case ImageFormat::Jpeg: image = decode_jpeg(data, max_side); break;
        case ImageFormat::Webp: image = decode_webp(data, max_side); break;
        case ImageFormat::Unknown: return fail(tr("ni PNG, ni JPEG, ni WebP", "neither PNG, JPEG nor WebP"));
    }
    // The decoders return the same empty result for damaged and for oversized input, so one
    // message has to cover both.
    if (!image) return fail(fmt::format(fmt::runtime(tr("image endommagée ou de plus de {} px de côté",
                                                        "damaged image or more than {} px a side")),
                                        max_side));
    return std::move(*image);
}

// Writes RGBA rows into memory owned by the caller, without scaling: an image of any other size is
// refused. After a failure `out` may already hold some rows.
bool decode_image_into(Bytes data, std::uint32_t width, std::uint32_t height, std::uint8_t* out, std::size_t stride) {
    if (width == 0 || height == 0 || stride < static_cast<std::size_t>(width) * 4) return false;
    // The bytes `out` must offer. The last row needs no gap after it: width 100, height 3 and
    // stride 512 give 512 × 2 + 400 = 1424.
    const std::size_t span = stride * (height - 1) + static_cast<std::size_t>(width) * 4;
    switch (sniff_format(data)) {
        case ImageFormat::Png: {
            // The stride is narrowed to a signed 32-bit value below and must fit, or it would
            // change in the cast.
            if (stride > static_cast<std::size_t>(std::numeric_limits<png_int_32>::max())) return false;
            png_image img{};
            img.version = PNG_IMAGE_VERSION;
            if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return false;
            if (img.width != width || img.height != height) {
                png_image_free(&img);
                return false;
            }
            img.format = PNG_FORMAT_RGBA;
            // An 8-bit row stride counts bytes.
            if (!png_image_finish_read(&img, nullptr, out, static_cast<png_int_32>(stride), nullptr)) {
                png_image_free(&img);
                return false;
            }
            return true;
        }
        case ImageFormat::Jpeg: {
            JpegTarget target;
            target.dst = out;
            target.stride = stride;
            target.width = width;
            target.height = height;
            // The last argument is not used for a target with `dst`; the size has to match exactly
            // instead.
            return jpeg_into(data, target, width);
        }
        case ImageFormat::Webp: {
            int w = 0, h = 0;
            if (stride > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
                !WebPGetInfo(data.data(), data.size(), &w, &h) || static_cast<std::uint32_t>(w) != width ||
                static_cast<std::uint32_t>(h) != height)
                return false;
            return WebPDecodeRGBAInto(data.data(), data.size(), out, span, static_cast<int>(stride)) != nullptr;
        }
        case ImageFormat::Unknown: break;
    }
    return false;
}

// Scales the longer side to max_side and keeps the proportions: 4096 × 1024 with a limit of 2048
// gives 2048 × 512. Fractions are cut off, so 10000 × 2 with a limit of 1000 would end at height 0
// without the minimum of 1.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t w, std::uint32_t h, std::uint32_t max_side) {
    if (w <= max_side && h <= max_side) return {w, h};
    const float f = static_cast<float>(max_side) / static_cast<float>(std::max(w, h));
    return {std::max<std::uint32_t>(1, static_cast<std::uint32_t>(static_cast<float>(w) * f)),
            std::max<std::uint32_t>(1, static_cast<std::uint32_t>(static_cast<float>(h) * f))};
}

MeshTexture fit_texture(MeshTexture image, std::uint32_t max_side) {
    if (image.width <= max_side && image.height <= max_side) return image;
    const auto [w, h] = fitted_size(image.width, image.height, max_side);
    MeshTexture out;
    out.width = w;
    out.height = h;
    out.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    // Strides of 0 mean packed rows; 4 and 3 give the channel count and the index of alpha. With
    // no flags set, colours are weighted by alpha, so transparent pixels do not bleed into their
    // neighbours. The linear setting averages the stored values as they are, without an sRGB
    // conversion.
    stbir_resize_uint8_generic(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height), 0, out.rgba.data(),
                               static_cast<int>(w), static_cast<int>(h), 0, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
}

}  // namespace lum
