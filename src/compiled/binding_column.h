// One binding column: the caller's values for one slot, one a record, held
// back to back in one buffer with the end of each value. A column of many
// short values is two allocations, not one a value, to read and to release.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/python_free.h"

namespace miraloten::compiled {

class BindingColumn {
 public:
  BindingColumn() = default;
  BindingColumn(std::initializer_list<std::string_view> values) {
    size_t bytes = 0;
    for (std::string_view v : values) bytes += v.size();
    reserve(values.size(), bytes);
    for (std::string_view v : values) push_back(v);
  }
  explicit BindingColumn(std::span<const std::string> values) {
    size_t bytes = 0;
    for (const std::string& v : values) bytes += v.size();
    reserve(values.size(), bytes);
    for (const std::string& v : values) push_back(v);
  }

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // Value `i` (i < size()), valid until the column next grows.
  std::string_view operator[](size_t i) const {
    const size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_.data() + start, ends_[i] - start);
  }

  void push_back(std::string_view value) {
    bytes_.append(value);
    ends_.push_back(bytes_.size());
  }
  // Room for `values` more values of `bytes` bytes in all.
  void reserve(size_t values, size_t bytes) {
    ends_.reserve(ends_.size() + values);
    bytes_.reserve(bytes_.size() + bytes);
  }

 private:
  std::string bytes_;
  std::vector<size_t> ends_;  // the end of value i in bytes_

 public:
  MIRALOTEN_FREE_OF_PYTHON(BindingColumn);
};

// Slot name -> its column, as the caller gives them.
using BindingColumns = std::unordered_map<std::string, BindingColumn>;

}  // namespace miraloten::compiled
