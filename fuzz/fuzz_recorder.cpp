// The recorder's two byte walkers: the Annex B split of an encoded stream, and the frame check
// and RGB → I420 conversion of a picture whose sizes come from the first bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "environment/recorder.h"
#include "environment/recorder_h264.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const lum::NalUnit& u : lum::split_nal_units(bytes)) {
        if (u.bytes.empty() || u.bytes.data() < data || u.bytes.data() + u.bytes.size() > data + size) __builtin_trap();
        if (u.type != (u.bytes[0] & 0x1f)) __builtin_trap();
    }
    if (size < 2) return 0;
    lum::VideoFrame f;
    f.width = data[0];
    f.height = data[1];
    f.rgb.assign(data + 2, data + size);
    if (lum::video_frame_acceptable(f)) {
        lum::I420Picture pic;
        lum::rgb_to_i420(f.rgb, f.width, f.height, pic);
        if (pic.y.size() != f.width * f.height || pic.u.size() != f.width * f.height / 4) __builtin_trap();
    }
    // Odd sizes too, in a buffer of exactly the picture's bytes: the chroma walk stays inside.
    const std::size_t w = data[0] % 7 + 1, h = data[1] % 7 + 1;
    if (f.rgb.size() >= w * h * 3) {
        const std::vector<std::uint8_t> exact(f.rgb.begin(), f.rgb.begin() + static_cast<std::ptrdiff_t>(w * h * 3));
        lum::I420Picture pic;
        lum::rgb_to_i420(exact, w, h, pic);
    }
    return 0;
}
