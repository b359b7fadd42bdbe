// Reading orders and the items read by them. A reading order is data: the
// argument items an operation reads, in the order it reads them, each with
// its reader kind. The boundary reads the items (the first failing reader
// ends the call before any body runs) and hands the body an Items<R> that
// holds exactly the values the order read, typed by their kinds, so the row
// and the body can never disagree.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "python/native_objects.h"
#include "python/op_args.h"
#include "python/python_abi.h"

namespace miraloten::python {

enum class ArgKind : uint8_t {
  Text,
  TextView,  // a str read in place (documents: no copy of their text)
  OptText,
  Flag,
  F32,
  OptF32,
  F64,
  U32,
  U64,
  OptU8,
  OptI64,
  TextList,
  OptTextList,
  TextPairs,
  OptU64Pairs,
  OverlayList,
  OptObject,
  AnyObject,  // the item itself, unconverted
  BindingColumns,
  OptTextMap,
  Compression,
  WatermarkSpec,  // read as an optional object, then as a watermark record
  BundleCapsule,  // verified and locked as a bundle
  AssetCapsule,   // verified and locked as an asset
};

// Most items are read before the body runs; a compiled document's hash path
// is read by the body after its work.
enum class ReadTime : uint8_t { Before, AfterWork };

struct ArgSpec {
  uint8_t index;
  ArgKind kind;
  ReadTime when = ReadTime::Before;
};

// A reading order: std::to_array<ArgSpec>({{2, ArgKind::Text}, ...}).
template <size_t N>
using ReadOrder = std::array<ArgSpec, N>;
inline constexpr ReadOrder<0> kNoItems{};

// The native value each reader kind yields.
template <ArgKind K>
struct ArgValue;
#define MQ_ARG_VALUE(kind, ...)   \
  template <>                     \
  struct ArgValue<ArgKind::kind> { \
    using type = __VA_ARGS__;     \
  }
MQ_ARG_VALUE(Text, std::string);
MQ_ARG_VALUE(TextView, TextView);
MQ_ARG_VALUE(OptText, std::optional<std::string>);
MQ_ARG_VALUE(Flag, bool);
MQ_ARG_VALUE(F32, float);
MQ_ARG_VALUE(OptF32, std::optional<float>);
MQ_ARG_VALUE(F64, double);
MQ_ARG_VALUE(U32, uint32_t);
MQ_ARG_VALUE(U64, uint64_t);
MQ_ARG_VALUE(OptU8, std::optional<uint8_t>);
MQ_ARG_VALUE(OptI64, std::optional<int64_t>);
MQ_ARG_VALUE(TextList, std::vector<std::string>);
MQ_ARG_VALUE(OptTextList, std::optional<std::vector<std::string>>);
MQ_ARG_VALUE(TextPairs, std::vector<TextPair>);
MQ_ARG_VALUE(OptU64Pairs, std::optional<std::vector<PagePair>>);
MQ_ARG_VALUE(OverlayList, std::vector<ComposePlanItem>);
MQ_ARG_VALUE(OptObject, std::optional<PyRef>);
MQ_ARG_VALUE(AnyObject, PyRef);
MQ_ARG_VALUE(BindingColumns, BindingColumns);
MQ_ARG_VALUE(OptTextMap, std::optional<TextMap>);
MQ_ARG_VALUE(Compression, CompiledFlowCompression);
MQ_ARG_VALUE(WatermarkSpec, std::optional<WatermarkRecord>);
MQ_ARG_VALUE(BundleCapsule, NativeObjectGuard);
MQ_ARG_VALUE(AssetCapsule, NativeObjectGuard);
#undef MQ_ARG_VALUE

// Reads one item with the reader of its kind.
template <ArgKind K>
PyResult<typename ArgValue<K>::type> read_arg(PyObject* args, Py_ssize_t i) {
  using enum ArgKind;
  if constexpr (K == Text) return arg_text(args, i);
  else if constexpr (K == TextView) return arg_text_view(args, i);
  else if constexpr (K == OptText) return arg_opt_text(args, i);
  else if constexpr (K == Flag) return arg_flag(args, i);
  else if constexpr (K == F32) return arg_f32(args, i);
  else if constexpr (K == OptF32) return arg_opt_f32(args, i);
  else if constexpr (K == F64) return arg_f64(args, i);
  else if constexpr (K == U32) return arg_u32(args, i);
  else if constexpr (K == U64) return arg_u64(args, i);
  else if constexpr (K == OptU8) return arg_opt_u8(args, i);
  else if constexpr (K == OptI64) return arg_opt_i64(args, i);
  else if constexpr (K == TextList) return arg_text_list(args, i);
  else if constexpr (K == OptTextList) return arg_opt_text_list(args, i);
  else if constexpr (K == TextPairs) return arg_text_pairs(args, i);
  else if constexpr (K == OptU64Pairs) return arg_opt_u64_pairs(args, i);
  else if constexpr (K == OverlayList) return arg_overlay_list(args, i);
  else if constexpr (K == OptObject) return arg_opt_object(args, i);
  else if constexpr (K == AnyObject) return py_sequence_get_item(args, i);
  else if constexpr (K == BindingColumns) return arg_binding_columns(args, i);
  else if constexpr (K == OptTextMap) return arg_opt_text_map(args, i);
  else if constexpr (K == Compression) return arg_compression(args, i);
  else if constexpr (K == WatermarkSpec) {
    MQ_TRY(std::optional<PyRef> object, arg_opt_object(args, i));
    return arg_watermark_spec(std::move(object));
  } else {
    static_assert(K == BundleCapsule || K == AssetCapsule);
    MQ_TRY(PyRef item, py_sequence_get_item(args, i));
    return K == BundleCapsule ? lock_asset_bundle_capsule(item.get()) : lock_asset_capsule(item.get());
  }
}

// An item read by the body after its work: read() reads it then, with the
// reader of its kind (an allocation failure while reading is MemoryError).
template <ArgKind K>
class Later {
 public:
  Later() = default;
  Later(PyObject* args, Py_ssize_t index) : args_(args), index_(index) {}
  PyResult<typename ArgValue<K>::type> read() const {
    return caller_values([&] { return read_arg<K>(args_, index_); });
  }

 private:
  PyObject* args_ = nullptr;  // borrowed for the call
  Py_ssize_t index_ = 0;
};

template <ArgKind K, ReadTime W>
using ItemType = std::conditional_t<W == ReadTime::AfterWork, Later<K>, typename ArgValue<K>::type>;

// The values of the items that the reading order R reads, held in item
// index order. at<I>() is the value of item I (a compile error when R does
// not read item I); structured bindings give the values in index order:
//   auto& [html, css, hash_path] = items;
template <auto R>
class Items {
 public:
  static constexpr size_t size = R.size();
  static constexpr auto by_index = [] {
    auto sorted = R;
    std::sort(sorted.begin(), sorted.end(), [](const ArgSpec& a, const ArgSpec& b) { return a.index < b.index; });
    return sorted;
  }();
  // Position of item `index` in index order, or size when R does not read it.
  static constexpr size_t slot_of(size_t index) {
    for (size_t j = 0; j < size; ++j)
      if (by_index[j].index == index) return j;
    return size;
  }

  template <size_t I>
  auto& at() {
    static_assert(slot_of(I) < size, "the reading order does not read this item");
    return std::get<slot_of(I)>(values_);
  }
  template <size_t J>
  auto& get() {
    return std::get<J>(values_);
  }

  // Reads the items in reading order; the first failure ends the reading.
  PyResult<Unit> read(PyObject* args) {
    return caller_values([&] { return read_in_order(args, std::make_index_sequence<size>{}); });
  }
  // The item whose reader failed (valid after read() failed).
  ArgSpec failed_item() const { return failed_; }

 private:
  template <size_t... J>
  static auto tuple_of(std::index_sequence<J...>) -> std::tuple<ItemType<by_index[J].kind, by_index[J].when>...>;
  using Values = decltype(tuple_of(std::make_index_sequence<size>{}));

  template <size_t K>
  bool read_one(PyObject* args, std::optional<PyErr>& failure) {
    constexpr ArgSpec spec = R[K];
    auto& slot = std::get<slot_of(spec.index)>(values_);
    if constexpr (spec.when == ReadTime::AfterWork) {
      slot = Later<spec.kind>(args, spec.index);
    } else {
      auto value = read_arg<spec.kind>(args, spec.index);
      if (!value.ok()) {
        failure.emplace(std::move(value).error());
        failed_ = spec;
        return false;
      }
      slot = std::move(value).value();
    }
    return true;
  }

  template <size_t... K>
  PyResult<Unit> read_in_order([[maybe_unused]] PyObject* args, std::index_sequence<K...>) {
    std::optional<PyErr> failure;
    [[maybe_unused]] bool all_read = (true && ... && read_one<K>(args, failure));
    if (failure) return err(std::move(*failure));
    return Unit{};
  }

  Values values_;
  ArgSpec failed_{0, ArgKind::AnyObject};
};

}  // namespace miraloten::python

template <auto R>
struct std::tuple_size<miraloten::python::Items<R>> : std::integral_constant<size_t, R.size()> {};
template <size_t J, auto R>
struct std::tuple_element<J, miraloten::python::Items<R>> {
  using type = std::remove_reference_t<decltype(std::declval<miraloten::python::Items<R>&>().template get<J>())>;
};
