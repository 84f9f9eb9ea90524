#pragma once
// The H.264 side of the video recorder: RGB to I420, the Annex B split into NAL units and the
// OpenH264 encoder behind a plain interface (no codec header leaks out of the .cpp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"

namespace lum {

// One picture in planar YUV 4:2:0: Y is width × height, U and V are ⌈width/2⌉ × ⌈height/2⌉.
struct I420Picture {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> y, u, v;
};

// BT.601 limited range in single precision: Y per pixel, U and V from the mean of each 2 × 2
// block; results clamped to 0..255, then truncated. `rgb` holds width × height packed RGB pixels.
// A block on an odd last row or column uses only the pixels that exist.
void rgb_to_i420(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height, I420Picture& out);

struct NalUnit {
    std::span<const std::uint8_t> bytes;  // without the start code
    int type = 0;                         // low 5 bits of the first byte
};

// Splits an Annex B byte stream at 00 00 00 01 / 00 00 01 start codes (the 4-byte form is tried
// first at each position). Bytes before the first start code are ignored; empty units are skipped.
std::vector<NalUnit> split_nal_units(std::span<const std::uint8_t> stream);

// The encoder of one recording. The error texts are the library's return codes by name.
class H264Encoder {
public:
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // 120 kbit/s, I420 input, `fps` frames per second; no frame skipping and constant SPS/PPS
    // ids, so that every picture gives a sample and the first parameter sets stay valid.
    static Result<std::unique_ptr<H264Encoder>> create(std::size_t width, std::size_t height, std::uint32_t fps);

    // The Annex B bytes of one picture (empty when the encoder produced nothing for it).
    Result<std::vector<std::uint8_t>> encode(const I420Picture& picture, std::uint64_t frame_index);

private:
    struct Impl;
    explicit H264Encoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lum
