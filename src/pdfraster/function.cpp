/*
 * Reads the functions behind gradients into a tree, computes their colour components and finds
 * where their course may bend. Building checks counts, order and limits up front, and the other
 * two functions index into the tree relying on those checks. Evaluation clamps the input, descends
 * through stitching functions to one exponential leaf, and applies each level's range on the way
 * back. The breakpoint search walks the same intervals but follows all of them, carrying along the
 * linear map from the gradient's parameter to each function's input.
 */
#include "pdfraster/function.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace miraloten::pdfraster {

// The depth limit ends a stitching function that contains itself, and the count limit ends a tree
// that is shallow but wide: 12 levels of doubling already pass 4096. The counter is shared by the
// whole tree, so a function used by two parents counts twice.
RasterResult<ShadingFunction> build_shading_function(const PdfDocument& document, const PdfObject& object,
                                                     uint32_t depth, uint32_t& counter) {
  const ObjectTable& objects = document.objects;
  ++counter;
  if (depth > kMaxFunctionDepth || counter > kMaxFunctionCount)
    return shading_error("function nesting or count exceeds the gradient limit");
  MQ_TRY(const PdfObject* resolved, resolve_pdf_object(objects, object));
  const Dictionary* d = resolved->as_dict();
  if (!d) return read_error("a dictionary");
  ShadingFunction f;
  const PdfObject* domain = d->get("Domain");
  if (!domain) return read_error("a dictionary key");
  MQ_TRY(std::vector<double> domain_values, read_number_array(objects, *domain));
  MQ_TRY(f.domain, number_pair(domain_values));
  if (f.domain.second <= f.domain.first) return shading_error("function domain must increase");
  MQ_TRY(f.range, optional_number_array(objects, *d, "Range"));
  MQ_TRY(const PdfObject* type, require_resolved(objects, *d, "FunctionType"));
  const int64_t* t = type->as_int();
  if (!t) return read_error("an integer");
  if (*t == 2) {
    f.kind = ShadingFunction::Kind::Exponential;
    MQ_TRY(auto c0, optional_number_array(objects, *d, "C0"));
    MQ_TRY(auto c1, optional_number_array(objects, *d, "C1"));
    // A missing C0 or C1 has one component. A file that gives three values for C0 and no C1
    // therefore fails the size comparison below.
    f.c0 = c0 ? std::move(*c0) : std::vector<double>{0};
    f.c1 = c1 ? std::move(*c1) : std::vector<double>{1};
    if (f.c0.size() != f.c1.size() || f.c0.empty() || f.c0.size() > 4)
      return shading_error("inconsistent exponential function components");
    const PdfObject* n = d->get("N");
    if (!n) return read_error("a dictionary key");
    auto e = resolve_number(objects, *n);
    if (!e) return shading_error("missing exponent");
    if (!std::isfinite(*e) || *e < 0) return shading_error("invalid exponential function exponent");
    f.exponent = *e;
    f.outputs = f.c0.size();
  } else if (*t == 3) {
    f.kind = ShadingFunction::Kind::Stitching;
    MQ_TRY(const PdfObject* fs, require_resolved(objects, *d, "Functions"));
    const PdfArray* list = fs->as_array();
    if (!list) return read_error("an array");
    if (list->empty() || list->size() > kMaxFunctionCount) return shading_error("invalid stitching function count");
    f.functions.reserve(list->size());
    for (const PdfObject& e : *list) {
      MQ_TRY(ShadingFunction sub, build_shading_function(document, e, depth + 1, counter));
      f.functions.push_back(std::move(sub));
    }
    const PdfObject* bounds = d->get("Bounds");
    if (!bounds) return read_error("a dictionary key");
    MQ_TRY(f.bounds, read_number_array(objects, *bounds));
    const PdfObject* encode = d->get("Encode");
    if (!encode) return read_error("a dictionary key");
    MQ_TRY(f.encode, read_number_array(objects, *encode));
    const size_t k = f.functions.size();
    // For k functions there are k - 1 bounds and 2k encode values: three functions need 2 and 6.
    // The list was checked to be non-empty, so k - 1 cannot wrap. Equal neighbouring bounds are
    // allowed and give an interval of no width.
    bool ok = f.bounds.size() == k - 1 && f.encode.size() == 2 * k;
    for (const ShadingFunction& s : f.functions) ok = ok && s.outputs == f.functions[0].outputs;
    for (size_t i = 0; ok && i < f.bounds.size(); ++i) {
      if (i > 0 && f.bounds[i] < f.bounds[i - 1]) ok = false;
      if (f.bounds[i] < f.domain.first || f.bounds[i] > f.domain.second) ok = false;
    }
    if (!ok) return shading_error("inconsistent stitching function bounds or components");
    f.outputs = f.functions[0].outputs;
  } else {
    return shading_error("unsupported gradient FunctionType " + std::to_string(*t));
  }
  // Range holds a low and a high value for each output, so three components need six numbers.
  if (f.range) {
    bool ok = f.range->size() == 2 * f.outputs;
    for (size_t i = 0; ok && i + 1 < f.range->size(); i += 2) ok = (*f.range)[i] <= (*f.range)[i + 1];
    if (!ok) return shading_error("invalid function range");
  }
  return f;
}

RasterResult<std::vector<double>> evaluate_shading_function(const ShadingFunction& f, bool from_left, double x) {
  x = std::clamp(x, f.domain.first, f.domain.second);
  std::vector<double> out;
  if (f.kind == ShadingFunction::Kind::Exponential) {
    const double y = std::pow(x, f.exponent);
    out.resize(f.c0.size());
    // With c0 = 1, c1 = 0, exponent 2 and x = 0.5, y is 0.25 and the component is 0.75.
    for (size_t i = 0; i < out.size(); ++i) out[i] = f.c0[i] + y * (f.c1[i] - f.c0[i]);
  } else {
    const auto& b = f.bounds;
    // The two searches differ only when x is exactly a bound. With the single bound 0.5 and x =
    // 0.5, lower_bound gives function 0 and upper_bound function 1, which yields both colours of a
    // hard edge.
    size_t i = from_left ? size_t(std::lower_bound(b.begin(), b.end(), x) - b.begin())
                         : size_t(std::upper_bound(b.begin(), b.end(), x) - b.begin());
    const double lo = i == 0 ? f.domain.first : b[i - 1];
    const double hi = i == b.size() ? f.domain.second : b[i];
    const double e0 = f.encode[2 * i], e1 = f.encode[2 * i + 1];
    // An interval of no width takes the end of its encoding, which avoids dividing by zero.
    const double u = lo != hi ? e0 + (x - lo) * (e1 - e0) / (hi - lo) : e1;
    // A decreasing encoding such as 1 0 runs the inner function backwards, so what lies on the
    // left out here lies on the right in there.
    MQ_TRY(out, evaluate_shading_function(f.functions[i], e0 <= e1 ? from_left : !from_left, u));
  }
  for (size_t i = 0; i < out.size(); ++i) {
    // This test precedes the clamp, which would turn an infinity into an ordinary range limit and
    // hide it. A negative x with a fractional exponent, for one, gives NaN.
    if (!std::isfinite(out[i])) return shading_error("function produced a nonfinite component");
    if (f.range && 2 * i + 1 < f.range->size()) out[i] = std::clamp(out[i], (*f.range)[2 * i], (*f.range)[2 * i + 1]);
  }
  return out;
}

// Values are appended in the order of the walk, so they are unsorted and may repeat.
RasterResult<Unit> collect_breakpoints(const ShadingFunction& f, double scale, double offset, double lo, double hi,
                                       std::vector<double>& out) {
  // With a scale of 0 the input is the same for every t, so nothing can change, and the divisions
  // below would fail.
  if (scale == 0) return Unit{};
  auto add = [&](double d) {
    const double t = (d - offset) / scale;
    if (lo < t && t < hi) out.push_back(t);
  };
  // The domain's ends count as breakpoints because evaluation clamps there and the result turns
  // constant.
  add(f.domain.first);
  add(f.domain.second);
  if (f.kind == ShadingFunction::Kind::Stitching) {
    for (double b : f.bounds) add(b);
    for (size_t i = 0; i < f.functions.size(); ++i) {
      const double a = i == 0 ? f.domain.first : f.bounds[i - 1];
      const double b = i == f.bounds.size() ? f.domain.second : f.bounds[i];
      if (a == b) continue;
      const double ta = (a - offset) / scale, tb = (b - offset) / scale;
      // A negative scale puts tb before ta, hence min and max. The window shrinks to the part of t
      // that reaches this function, so its breakpoints outside that part are left out.
      const double sub_lo = std::max(lo, std::min(ta, tb)), sub_hi = std::min(hi, std::max(ta, tb));
      if (!(sub_lo < sub_hi)) continue;
      const double e0 = f.encode[2 * i], e1 = f.encode[2 * i + 1];
      const double k = (e1 - e0) / (b - a);
      // Composes the two linear maps. For scale 1, offset 0, the interval 0.5 to 1 and the
      // encoding 0 1, k is 2 and the inner map is 2t - 1, so t = 0.75 reaches the inner function
      // at 0.5.
      MQ_TRY(Unit u, collect_breakpoints(f.functions[i], k * scale, (offset - a) * k + e0, sub_lo, sub_hi, out));
      (void)u;
    }
  }
  if (out.size() > kMaxBreakpoints) return shading_error("too many function boundaries");
  return Unit{};
}

}  // namespace miraloten::pdfraster
