// `CompactLength`: a `LengthValue` kept in 16 bytes for the records of long
// list values (shadows, transform functions). Keywords, points, percentages,
// em and rem sit in place; the rare calc(), clamp() and font-relative forms
// are held in one owned heap copy. It reads like the `LengthValue` it holds
// (the same accessors) and converts to it, so what is stored is unchanged.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "css/values/lengths.h"

namespace miraloten::css {

class CompactLength {
 public:
  constexpr CompactLength() : kind_(LengthKind::Auto), pt_() {}
  CompactLength(const LengthValue& v) : kind_(v.kind()) {  // NOLINT: implicit by design
    switch (kind_) {
      case LengthKind::Absolute: pt_ = v.absolute_pt(); break;
      case LengthKind::Percent:
      case LengthKind::Em:
      case LengthKind::Rem: number_ = v.number(); break;
      case LengthKind::Calc:
      case LengthKind::Clamped:
      case LengthKind::FontRelative: heap_ = new LengthValue(v); break;
      default: pt_ = Pt(); break;
    }
  }
  CompactLength(const CompactLength& o) : kind_(o.kind_), pt_() {
    std::memcpy(static_cast<void*>(&pt_), static_cast<const void*>(&o.pt_), sizeof(Pt));
    if (o.is_heap()) heap_ = new LengthValue(*o.heap_);
  }
  CompactLength(CompactLength&& o) noexcept : kind_(o.kind_), pt_() {
    std::memcpy(static_cast<void*>(&pt_), static_cast<const void*>(&o.pt_), sizeof(Pt));
    if (o.is_heap()) {
      o.kind_ = LengthKind::Auto;
      o.pt_ = Pt();
    }
  }
  CompactLength& operator=(const CompactLength& o) {
    if (this != &o) {
      CompactLength copy(o);
      swap(copy);
    }
    return *this;
  }
  CompactLength& operator=(CompactLength&& o) noexcept {
    CompactLength moved(std::move(o));
    swap(moved);
    return *this;
  }
  CompactLength& operator=(const LengthValue& v) { return *this = CompactLength(v); }
  ~CompactLength() {
    if (is_heap()) delete heap_;
  }

  LengthValue value() const {
    switch (kind_) {
      case LengthKind::Absolute: return LengthValue::absolute(pt_);
      case LengthKind::Percent: return LengthValue::percent(number_);
      case LengthKind::Em: return LengthValue::em(number_);
      case LengthKind::Rem: return LengthValue::rem(number_);
      case LengthKind::Calc:
      case LengthKind::Clamped:
      case LengthKind::FontRelative: return *heap_;
      default: return LengthValue::keyword(kind_);
    }
  }
  operator LengthValue() const { return value(); }  // NOLINT: implicit by design

  LengthKind kind() const { return kind_; }
  bool is_keyword() const { return value().is_keyword(); }
  Pt absolute_pt() const { return kind_ == LengthKind::Absolute ? pt_ : Pt(); }
  float number() const {
    return kind_ == LengthKind::Percent || kind_ == LengthKind::Em || kind_ == LengthKind::Rem ? number_ : 0.0f;
  }
  CalcLength calc_length() const { return kind_ == LengthKind::Calc ? heap_->calc_length() : CalcLength{}; }
  ClampedLength clamped_length() const {
    return kind_ == LengthKind::Clamped ? heap_->clamped_length() : ClampedLength{};
  }
  FontRelativeLength font_relative_length() const {
    return kind_ == LengthKind::FontRelative ? heap_->font_relative_length() : FontRelativeLength{};
  }

  // As the two values compare, read in place.
  bool operator==(const CompactLength& o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
      case LengthKind::Absolute: return pt_ == o.pt_;
      case LengthKind::Percent:
      case LengthKind::Em:
      case LengthKind::Rem: return number_ == o.number_;
      case LengthKind::Calc:
      case LengthKind::Clamped:
      case LengthKind::FontRelative: return *heap_ == *o.heap_;
      default: return true;
    }
  }
  bool operator==(const LengthValue& o) const { return value() == o; }

 private:
  bool is_heap() const {
    return kind_ == LengthKind::Calc || kind_ == LengthKind::Clamped || kind_ == LengthKind::FontRelative;
  }
  void swap(CompactLength& o) noexcept {
    std::swap(kind_, o.kind_);
    // The bytes of the union, whichever member is live.
    unsigned char bytes[sizeof(Pt)];
    std::memcpy(bytes, static_cast<const void*>(&pt_), sizeof(Pt));
    std::memcpy(static_cast<void*>(&pt_), static_cast<const void*>(&o.pt_), sizeof(Pt));
    std::memcpy(static_cast<void*>(&o.pt_), bytes, sizeof(Pt));
  }

  LengthKind kind_;
  union {
    Pt pt_;
    float number_;
    LengthValue* heap_;
  };
};
static_assert(sizeof(CompactLength) == 16);
static_assert(sizeof(LengthValue*) <= sizeof(Pt) && sizeof(float) <= sizeof(Pt));

}  // namespace miraloten::css
