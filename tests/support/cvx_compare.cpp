/*
 * Compares recordings before and after a trip through a cvx file and reports differences as test
 * failures. expect_dataset_back walks the recording and hands values and stamps to the two vector
 * checks, each with its own tolerance. An ASSERT leaves only the function it stands in, so after a
 * failed vector check the walk goes on.
 */
#include "support/cvx_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "model/cvx_encoding.h"

namespace lum::test {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_values_back(const std::vector<double>& in, const std::vector<double>& out, const std::string& what) {
    ASSERT_EQ(in.size(), out.size()) << what;
    // The encoding is chosen again from the input, so the strictness follows the data:
    // floating-point kinds must match exactly.
    const ValEnc enc = choose_value_encoding(in);
    const bool exact = enc.kind == ValEncKind::F32 || enc.kind == ValEncKind::F64;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (exact || !std::isfinite(in[i])) {
            ASSERT_TRUE(same_bits(in[i], out[i]) || (std::isnan(in[i]) && std::isnan(out[i])))
                << what << " value " << i << ": " << in[i] << " -> " << out[i];
        } else {
            // The limit is relative, 1e-6 for a value of 1000; the tiny constant leaves room at
            // zero.
            ASSERT_LE(std::fabs(out[i] - in[i]), std::fabs(in[i]) * 1e-9 + 1e-30) << what << " value " << i;
        }
    }
}

void expect_axis_back(const std::vector<double>& in, const std::vector<double>& out, const std::string& what) {
    ASSERT_EQ(in.size(), out.size()) << what;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (!std::isfinite(in[i])) {
            ASSERT_TRUE(same_bits(in[i], out[i]) || (std::isnan(in[i]) && std::isnan(out[i]))) << what << " stamp " << i;
            continue;
        }
        // Grows with the index: stamp 999 at 10 s may be off by 1e-9 + 1e-8 s.
        const double tol = static_cast<double>(i + 1) * 1e-12 + std::fabs(in[i]) * 1e-9;
        ASSERT_LE(std::fabs(out[i] - in[i]), tol) << what << " stamp " << i;
    }
}

void expect_dataset_back(const Dataset& in, const Dataset& out, const std::string& what) {
    EXPECT_EQ(out.epoch_utc, in.epoch_utc) << what;
    EXPECT_EQ(out.epoch_hint_utc, in.epoch_hint_utc) << what;
    expect_axis_back(in.time, out.time, what + ", shared axis");
    ASSERT_EQ(out.channels.size(), in.channels.size()) << what;
    for (std::size_t c = 0; c < in.channels.size(); ++c) {
        const Channel& a = in.channels[c];
        const Channel& b = out.channels[c];
        const std::string cw = what + ", channel " + a.name;
        EXPECT_EQ(b.name, a.name) << cw;
        expect_values_back(a.values, b.values, cw);
        // Must stop here on a mismatch, as the next line dereferences both axes.
        ASSERT_EQ(b.time.has_value(), a.time.has_value()) << cw;
        if (a.time) expect_axis_back(*a.time, *b.time, cw + " axis");
        EXPECT_EQ(b.cal, a.cal) << cw;
        EXPECT_EQ(b.filter, a.filter) << cw;
        EXPECT_EQ(b.formula, a.formula) << cw;
        EXPECT_EQ(b.is_virtual, a.is_virtual) << cw;
    }
}

}  // namespace lum::test
