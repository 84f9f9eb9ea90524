#pragma once
// Builds small MATLAB level 5 files: numeric matrices written plainly or as compressed
// elements, with the tag forms MATLAB uses, and raw elements for broken cases.

#include <cstdint>
#include <string>
#include <vector>

namespace lum::test {

struct MatMatrix {
    std::string name;
    std::uint8_t array_class = 6;  // 6 double, 7 single, 4 char, ...
    std::vector<std::int32_t> dims;
    std::uint32_t real_type = 9;    // 9 double, 7 single, 3 int16, 14 int64 ...
    std::vector<std::uint8_t> real;  // raw bytes of the real part
    bool small_tags = true;          // sub-elements of at most 4 bytes in the small tag form
};

// The tag and data of one miMATRIX element.
std::vector<std::uint8_t> mat_matrix_element(const MatMatrix& m);
// A miCOMPRESSED element holding `inner` as a zlib stream.
std::vector<std::uint8_t> mat_compressed_element(const std::vector<std::uint8_t>& inner);
// A miCOMPRESSED element of a 2 × columns int8 matrix of zeros, its stream about a thousandth of
// its content and made in a few milliseconds whatever that size.
std::vector<std::uint8_t> mat_zeros_element(const std::string& name, std::uint32_t columns);
// A top-level element of any type, its data padded to 8 bytes.
std::vector<std::uint8_t> mat_element(std::uint32_t type, const std::vector<std::uint8_t>& data);

// The 128-byte header ("IM" at 126) followed by the given elements.
std::vector<std::uint8_t> mat_file(const std::vector<std::vector<std::uint8_t>>& elements);

std::vector<std::uint8_t> mat_doubles(const std::vector<double>& v);
std::vector<std::uint8_t> mat_singles(const std::vector<float>& v);
std::vector<std::uint8_t> mat_i16(const std::vector<std::int16_t>& v);

// An n × 2 double matrix: the times, then the values.
MatMatrix mat_columns(std::string name, const std::vector<double>& time, const std::vector<double>& values);

}  // namespace lum::test
