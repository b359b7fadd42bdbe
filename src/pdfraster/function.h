// PDF functions of axial and radial shadings: exponential and stitching
// functions read once into a tree, evaluated at chosen parameters and
// searched for the parameters where their behaviour may change.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "pdfraster/context.h"

namespace miraloten::pdfraster {

inline constexpr uint32_t kMaxFunctionDepth = 16;
inline constexpr uint32_t kMaxFunctionCount = 4096;
inline constexpr size_t kMaxBreakpoints = 32768;

struct ShadingFunction {
  enum class Kind : uint8_t { Exponential, Stitching };
  std::optional<std::vector<double>> range;
  Kind kind = Kind::Exponential;
  std::pair<double, double> domain{0, 1};
  size_t outputs = 0;
  // Exponential
  std::vector<double> c0, c1;
  double exponent = 1;
  // Stitching
  std::vector<ShadingFunction> functions;
  std::vector<double> bounds, encode;
};

// `counter` is owned by the caller and starts at 0 for each shading.
RasterResult<ShadingFunction> build_shading_function(const PdfDocument& document, const PdfObject& object,
                                                     uint32_t depth, uint32_t& counter);
// `from_left`: a value on a stitching bound belongs to the function on its left.
RasterResult<std::vector<double>> evaluate_shading_function(const ShadingFunction& function, bool from_left, double x);
// Appends the parameters t in the open window (lo, hi), for x = scale t + offset.
RasterResult<Unit> collect_breakpoints(const ShadingFunction& function, double scale, double offset, double lo,
                                       double hi, std::vector<double>& out);

}  // namespace miraloten::pdfraster
