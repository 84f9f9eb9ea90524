#include "environment/recorder_h264.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <wels/codec_api.h>

#include "base/library_symbols.h"

namespace lum {

// The single-precision formulas computed in integers, with the same results bit for bit: every
// product and sum is an integer (a multiple of 1/4 for the block means) far below 2^24, so the
// float arithmetic is exact, and the division by 256 then truncation of a positive value is a
// floor, that is an arithmetic shift. The results stay within 16..239, so no clamp is reached.
//   Y = 16 + (66 R + 129 G + 25 B) / 256                  → 16 + (S >> 8)
//   U = 128 + (−38 R − 74 G + 112 B) / 256, R = ΣR / 4     → 128 + ((−38 ΣR − 74 ΣG + 112 ΣB) >> 10)
//   V = 128 + (112 R − 94 G − 18 B) / 256                  → 128 + ((112 ΣR − 94 ΣG − 18 ΣB) >> 10)
void rgb_to_i420(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height, I420Picture& out) {
    const std::size_t cw = (width + 1) / 2;
    const std::size_t ch = (height + 1) / 2;
    out.width = width;
    out.height = height;
    out.y.resize(width * height);
    out.u.resize(cw * ch);
    out.v.resize(cw * ch);
    if (width == 0 || height == 0 || rgb.size() < width * height * 3) return;
    const std::uint8_t* src = rgb.data();

    for (std::size_t row = 0; row < height; ++row) {
        const std::uint8_t* p = src + row * width * 3;
        std::uint8_t* dst = out.y.data() + row * width;
        for (std::size_t x = 0; x < width; ++x) {
            const int s = 66 * p[3 * x] + 129 * p[3 * x + 1] + 25 * p[3 * x + 2];
            dst[x] = static_cast<std::uint8_t>(16 + (s >> 8));
        }
    }

    auto chroma = [](int sr, int sg, int sb, std::uint8_t& u, std::uint8_t& v) {
        u = static_cast<std::uint8_t>(128 + ((-38 * sr - 74 * sg + 112 * sb) >> 10));
        v = static_cast<std::uint8_t>(128 + ((112 * sr - 94 * sg - 18 * sb) >> 10));
    };
    for (std::size_t cy = 0; cy < ch; ++cy) {
        // The second row and column of a block repeat the first on an odd edge, so the mean is
        // that of the pixels that exist and no read leaves the row.
        const std::size_t r0 = 2 * cy;
        const std::size_t r1 = std::min(r0 + 1, height - 1);
        const std::uint8_t* a = src + r0 * width * 3;
        const std::uint8_t* b = src + r1 * width * 3;
        std::uint8_t* du = out.u.data() + cy * cw;
        std::uint8_t* dv = out.v.data() + cy * cw;
        const std::size_t full = width / 2;
        for (std::size_t cx = 0; cx < full; ++cx) {
            const std::size_t i = 6 * cx;
            chroma(a[i] + a[i + 3] + b[i] + b[i + 3], a[i + 1] + a[i + 4] + b[i + 1] + b[i + 4],
                   a[i + 2] + a[i + 5] + b[i + 2] + b[i + 5], du[cx], dv[cx]);
        }
        if (full < cw) {
            const std::size_t i = 6 * full;
            chroma(2 * (a[i] + b[i]), 2 * (a[i + 1] + b[i + 1]), 2 * (a[i + 2] + b[i + 2]), du[full], dv[full]);
        }
    }
}

std::vector<NalUnit> split_nal_units(std::span<const std::uint8_t> s) {
    std::vector<NalUnit> units;
    const std::size_t n = s.size();
    std::size_t begin = 0;  // start of the current unit's payload
    bool in_unit = false;
    std::size_t i = 0;
    auto close_unit = [&](std::size_t end) {
        if (in_unit && end > begin) units.push_back({s.subspan(begin, end - begin), s[begin] & 0x1f});
    };
    while (i + 3 <= n) {
        std::size_t code = 0;
        if (i + 4 <= n && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1)
            code = 4;
        else if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)
            code = 3;
        if (code == 0) {
            ++i;
            continue;
        }
        close_unit(i);
        i += code;
        begin = i;
        in_unit = true;
    }
    close_unit(n);
    return units;
}

namespace {

// The encoder's library is loaded by the first recording, not when the program starts, which
// records nothing: loading it took a part of the time to the first frame. Kept for the life of
// the process; nothing when it cannot be loaded.
struct OpenH264 {
    decltype(&WelsCreateSVCEncoder) create = nullptr;
    decltype(&WelsDestroySVCEncoder) destroy = nullptr;
};

const OpenH264* openh264() {
    static const std::optional<OpenH264> loaded = []() -> std::optional<OpenH264> {
        void* lib = ::dlopen("libopenh264.so.7", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return std::nullopt;
        OpenH264 h;
        if (!find_symbol(lib, "WelsCreateSVCEncoder", h.create) || !find_symbol(lib, "WelsDestroySVCEncoder", h.destroy))
            return std::nullopt;
        return h;
    }();
    return loaded ? &*loaded : nullptr;
}

std::string openh264_error(int rc) {
    switch (rc) {
    case cmInitParaError: return fmt::format("invalid parameters (cmInitParaError, {})", rc);
    case cmUnknownReason: return fmt::format("unknown reason (cmUnknownReason, {})", rc);
    case cmMallocMemeError: return fmt::format("out of memory (cmMallocMemeError, {})", rc);
    case cmInitExpected: return fmt::format("not initialised (cmInitExpected, {})", rc);
    case cmUnsupportedData: return fmt::format("unsupported data (cmUnsupportedData, {})", rc);
    default: return fmt::format("error {}", rc);
    }
}

}  // namespace

struct H264Encoder::Impl {
    ISVCEncoder* enc = nullptr;
    std::uint32_t fps = 30;
    std::size_t width = 0, height = 0;
    std::vector<std::uint8_t> out;

    ~Impl() {
        if (enc) {
            enc->Uninitialize();
            openh264()->destroy(enc);
        }
    }
};

H264Encoder::H264Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
H264Encoder::~H264Encoder() = default;

Result<std::unique_ptr<H264Encoder>> H264Encoder::create(std::size_t width, std::size_t height, std::uint32_t fps) {
    auto impl = std::make_unique<Impl>();
    impl->fps = fps == 0 ? 1 : fps;
    impl->width = width;
    impl->height = height;
    const OpenH264* lib = openh264();
    if (lib == nullptr) return fail(std::string("the H.264 library (libopenh264.so.7) cannot be loaded"));
    int rc = lib->create(&impl->enc);
    if (rc != 0 || impl->enc == nullptr) {
        impl->enc = nullptr;
        return fail(openh264_error(rc != 0 ? rc : cmMallocMemeError));
    }
    int quiet = WELS_LOG_QUIET;
    impl->enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);

    SEncParamExt p;
    std::memset(&p, 0, sizeof p);
    impl->enc->GetDefaultParams(&p);
    // The values that Initialize takes from a default SEncParamBase, then the two that keep every
    // picture and one set of parameter ids (skipped pictures shorten the video; changing ids
    // break the decoder configuration, which holds only the first SPS and PPS).
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iRCMode = RC_QUALITY_MODE;
    p.iPicWidth = static_cast<int>(width);
    p.iPicHeight = static_cast<int>(height);
    p.iTargetBitrate = 120000;
    p.fMaxFrameRate = static_cast<float>(impl->fps);
    p.iSpatialLayerNum = 1;
    p.sSpatialLayers[0].iVideoWidth = static_cast<int>(width);
    p.sSpatialLayers[0].iVideoHeight = static_cast<int>(height);
    p.sSpatialLayers[0].fFrameRate = static_cast<float>(impl->fps);
    p.sSpatialLayers[0].iSpatialBitrate = 120000;
    p.sSpatialLayers[0].iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    p.iMultipleThreadIdc = 1;
    p.bEnableFrameSkip = false;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    rc = impl->enc->InitializeExt(&p);
    if (rc != cmResultSuccess) return fail(openh264_error(rc));
    int format = videoFormatI420;
    rc = impl->enc->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    if (rc != cmResultSuccess) return fail(openh264_error(rc));
    return std::unique_ptr<H264Encoder>(new H264Encoder(std::move(impl)));
}

Result<std::vector<std::uint8_t>> H264Encoder::encode(const I420Picture& pic, std::uint64_t frame_index) {
    Impl& m = *impl_;
    SSourcePicture src;
    std::memset(&src, 0, sizeof src);
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = static_cast<int>(pic.width);
    src.iPicHeight = static_cast<int>(pic.height);
    src.iStride[0] = static_cast<int>(pic.width);
    src.iStride[1] = src.iStride[2] = static_cast<int>((pic.width + 1) / 2);
    src.pData[0] = const_cast<std::uint8_t*>(pic.y.data());
    src.pData[1] = const_cast<std::uint8_t*>(pic.u.data());
    src.pData[2] = const_cast<std::uint8_t*>(pic.v.data());
    src.uiTimeStamp = static_cast<long long>(frame_index * 1000 / m.fps);
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof info);
    const int rc = m.enc->EncodeFrame(&src, &info);
    if (rc != cmResultSuccess) return fail(openh264_error(rc));
    std::vector<std::uint8_t> stream;
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) return stream;
    for (int l = 0; l < info.iLayerNum && l < MAX_LAYER_NUM_OF_FRAME; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        std::size_t size = 0;
        for (int k = 0; k < layer.iNalCount; ++k) size += static_cast<std::size_t>(std::max(0, layer.pNalLengthInByte[k]));
        if (size > 0 && layer.pBsBuf) stream.insert(stream.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    return stream;
}

}  // namespace lum
