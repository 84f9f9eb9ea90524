#pragma once
// Checks that what a cvx file gave back is what was saved, within what its encodings keep.

#include <string>
#include <vector>

#include "model/data.h"

namespace lum::test {

bool same_bits(double a, double b);

// Values come back bit for bit, or within the quantum's tolerance where the writer chose an
// integer encoding.
void expect_values_back(const std::vector<double>& in, const std::vector<double>& out, const std::string& what);

// Stamps come back within the tolerance that runs accumulate since their start.
void expect_axis_back(const std::vector<double>& in, const std::vector<double>& out, const std::string& what);

// The whole recording: clock, shared axis and every channel with its settings; the source is
// not compared, as a read names the file it read.
void expect_dataset_back(const Dataset& in, const Dataset& out, const std::string& what);

}  // namespace lum::test
