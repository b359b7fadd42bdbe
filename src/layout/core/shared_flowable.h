// `SharedFlowable`: one place in a story of a flowable that several places
// share. Equal words of inline text (the same text in the same style) are
// one paragraph, laid out once per width, however often they occur; each
// occurrence answers every operation as that flowable does.
#pragma once

#include <memory>
#include <typeinfo>
#include <utility>

#include "layout/core/forwarding_flowable.h"

namespace miraloten::layout {

class SharedFlowable final : public ForwardingFlowable<std::shared_ptr<const Flowable>, OpSet::all()> {
 public:
  explicit SharedFlowable(std::shared_ptr<const Flowable> f) : ForwardingFlowable(std::move(f)) {}

  // A copy is another place of the same flowable.
  FlowableBox clone_box() const override { return std::make_unique<SharedFlowable>(child); }

  // `f` as a shared flowable, else null: the dynamic type compared (the
  // class is final), cheaper than a dynamic_cast on every inline item.
  static SharedFlowable* of(Flowable* f) {
    return f && typeid(*f) == typeid(SharedFlowable) ? static_cast<SharedFlowable*>(f) : nullptr;
  }
};

}  // namespace miraloten::layout
