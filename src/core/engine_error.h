// The error value of the engine and of the tools behind it (rendering,
// stamping, composition, template catalogs and bindings). It sits here, below
// every area that returns it; the Python boundary raises it as ValueError
// with its display text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/python_free.h"
#include "core/result.h"

namespace miraloten::core {

struct EngineError {
  enum class Kind : uint8_t {
    NoPageTemplate,
    FlowableCannotFit,
    NoDocumentsToMerge,
    InconsistentPageSizes,
    InvalidConfiguration,
    AssetFailure,
    Cancelled,
    IoFailure,
  };
  Kind kind = Kind::InvalidConfiguration;
  std::string message;  // the payload of the kinds that carry a text

  static EngineError invalid_configuration(std::string m) { return {Kind::InvalidConfiguration, std::move(m)}; }

  std::string to_string() const {
    switch (kind) {
      case Kind::NoPageTemplate:
        return "no page template available";
      case Kind::FlowableCannotFit:
        return "flowable cannot fit on any page: " + message;
      case Kind::NoDocumentsToMerge:
        return "no documents provided to merge";
      case Kind::InconsistentPageSizes:
        return "documents have inconsistent page sizes";
      case Kind::InvalidConfiguration:
        return "invalid configuration: " + message;
      case Kind::AssetFailure:
        return "asset error: " + message;
      case Kind::Cancelled:
        return "operation cancelled";
      case Kind::IoFailure:
        return "io error: " + message;
    }
    return message;
  }
  bool operator==(const EngineError&) const = default;
  MIRALOTEN_FREE_OF_PYTHON(EngineError);
};

template <class T>
using EngineResult = Result<T, EngineError>;

inline Err<EngineError> invalid_configuration(std::string message) {
  return err(EngineError::invalid_configuration(std::move(message)));
}

}  // namespace miraloten::core
