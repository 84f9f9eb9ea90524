#pragma once
// The calibration trees of PDS channel records ("<mathNode" elements), read by a tolerant scanner
// and reduced to a straight line. Every failure gives the identity calibration, never an error.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace lum {

struct PdsMathNode {
    enum class Kind { Const, ChannelValue, Add, Sub, Mul, Neg, Unsupported };
    Kind kind = Kind::Unsupported;
    double value = 0.0;                 // Const
    std::unique_ptr<PdsMathNode> left;  // Add, Sub, Mul, Neg (its only child)
    std::unique_ptr<PdsMathNode> right;  // Add, Sub, Mul
};

struct PdsMathParse {
    std::unique_ptr<PdsMathNode> node;
    std::size_t end = 0;  // just after the last byte the element used
};

struct PdsLinear {
    double scale = 1.0;
    double offset = 0.0;
};

// The value of the first `name="…"` in the text, unchanged.
std::optional<std::string_view> xml_attribute_value(std::string_view text, std::string_view name);

std::optional<PdsMathParse> parse_pds_math(std::string_view text, std::size_t pos, int depth);
double eval_pds_math(const PdsMathNode& node, double x);
bool pds_math_is_supported(const PdsMathNode& node);
PdsLinear linearise_pds_math(std::string_view record);

}  // namespace lum
