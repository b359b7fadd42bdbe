// The text of a key held in two words: a literal named by reference (no copy,
// no allocation: most keys) or a copy of its own, freed with it. Keys of
// metadata and of result dicts are held by the million.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace miraloten::core {

class KeyText {
 public:
  constexpr KeyText() = default;
  // A text that lives as long as the process (a literal): kept by reference.
  static constexpr KeyText literal(const char* text, size_t size) {
    KeyText k;
    if (text) k.data_ = text, k.size_ = size;
    return k;
  }
  // A copy of its own, followed by a NUL byte.
  explicit KeyText(std::string_view text) { own(text); }
  KeyText(const KeyText& o) {
    if (o.owned()) {
      own(o.view());
    } else {
      data_ = o.data_, size_ = o.size_;
    }
  }
  constexpr KeyText(KeyText&& o) noexcept : data_(std::exchange(o.data_, "")), size_(std::exchange(o.size_, 0)) {}
  KeyText& operator=(const KeyText& o) {
    if (this != &o) *this = KeyText(o);
    return *this;
  }
  constexpr KeyText& operator=(KeyText&& o) noexcept {
    if (this != &o) {
      drop();
      data_ = std::exchange(o.data_, "");
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  constexpr ~KeyText() { drop(); }

  constexpr std::string_view view() const { return std::string_view(data_, size_ & ~kOwned); }
  constexpr bool owned() const { return (size_ & kOwned) != 0; }
  // The first character: a literal's own, or the copy's (which ends with a NUL byte).
  constexpr const char* data() const { return data_; }

 private:
  // The top bit of the size marks a copy of its own.
  static constexpr size_t kOwned = size_t(1) << (sizeof(size_t) * 8 - 1);
  void own(std::string_view text) {
    if (text.empty()) return;
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    data_ = copy;
    size_ = text.size() | kOwned;
  }
  constexpr void drop() noexcept {
    if (owned()) delete[] data_;
    data_ = "";
    size_ = 0;
  }
  const char* data_ = "";
  size_t size_ = 0;
};
static_assert(sizeof(KeyText) == 2 * sizeof(void*));

}  // namespace miraloten::core
