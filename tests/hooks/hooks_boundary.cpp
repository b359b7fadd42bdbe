// Hooks over the Python boundary's Python-free code: the native-object
// cell and its guard (to poison or hold a real capsule's cell the way an
// internal failure or a running call would), bare cells for handles of kinds
// no operation can create yet, and the hash-file routines.
#include <cstring>
#include <memory>
#include <string>

#include "core/result.h"
#include "python/hash_files.h"
#include "python/native_cell.h"

namespace miraloten::compiled {
class CompiledDocument;
}

using miraloten::python::CellLock;
using miraloten::python::NativeObjectCell;
using miraloten::python::NativeObjectGuard;

namespace {
using CompiledDocumentRef = std::shared_ptr<const miraloten::compiled::CompiledDocument>;

NativeObjectCell*& held_cell() {
  static NativeObjectCell* cell = nullptr;
  return cell;
}

void copy_text(const std::string& text, char* out, size_t cap) {
  if (cap == 0) return;
  size_t n = text.size() < cap - 1 ? text.size() : cap - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}
}  // namespace

extern "C" {

// Locks the cell and lets an internal failure unwind through the guard, as
// a failing operation would. Returns 0 when the failure ran, else the
// CellLock outcome (1 busy, 2 poisoned).
int mqh_cell_fail_under_guard(void* cell) {
  NativeObjectGuard guard;
  CellLock outcome = NativeObjectGuard::try_lock(*static_cast<NativeObjectCell*>(cell), guard);
  if (outcome != CellLock::Acquired) return static_cast<int>(outcome);
  try {
    NativeObjectGuard inner = std::move(guard);
    miraloten::internal_failure("failure injected by a test");
  } catch (const miraloten::InternalFailure&) {
  }
  return 0;
}

// Holds one cell's lock, as a call in progress does (poisoned or not),
// until released. Returns 0 when taken, 1 when the cell was already locked.
int mqh_cell_hold(void* cell) {
  auto* c = static_cast<NativeObjectCell*>(cell);
  bool expected = false;
  if (!c->locked.compare_exchange_strong(expected, true)) return 1;
  held_cell() = c;
  return 0;
}
void mqh_cell_release_held() {
  if (NativeObjectCell* c = held_cell()) c->locked.store(false);
  held_cell() = nullptr;
}

void* mqh_cell_new_bare() { return new NativeObjectCell(); }
void mqh_cell_free_bare(void* cell) { delete static_cast<NativeObjectCell*>(cell); }
void* mqh_cell_new_compiled_document() {
  return new NativeObjectCell(std::make_shared<miraloten::core::NativeBox<CompiledDocumentRef>>(nullptr));
}
void mqh_cell_free_compiled_document(void* cell) { delete static_cast<NativeObjectCell*>(cell); }

// Writes the hash file of the bytes; 0 on success, else 1 with the message.
// The path is given with its length, so that it may hold NUL bytes.
int mqh_write_hash_of_bytes(const char* path, size_t path_len, const unsigned char* data, size_t len, char* message,
                            size_t cap) {
  std::string digest =
      miraloten::python::sha256_hex_of_bytes(std::string_view(reinterpret_cast<const char*>(data), len));
  auto written = miraloten::python::write_deterministic_hash_file(std::string(path, path_len), digest);
  if (written.ok()) return 0;
  copy_text(written.error().message, message, cap);
  return 1;
}

// The digest text of a file into out (65 bytes), or 1 with the message.
int mqh_sha256_file_hex(const char* path, char* out, char* message, size_t cap) {
  auto digest = miraloten::python::sha256_file_hex(path);
  if (!digest.ok()) {
    copy_text(digest.error().message, message, cap);
    return 1;
  }
  std::memcpy(out, digest->c_str(), 65);
  return 0;
}
}
