// Owning handles for GLib/GObject references.
#pragma once

#include <glib-object.h>

#include <utility>

namespace tolvane {

// Owns exactly one reference: the constructor adopts the caller's without adding one, so a
// borrowed pointer needs g_object_ref first. Moving empties the source, and null is a valid empty
// state.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  explicit GObjectPtr(T* adopted) : ptr_(adopted) {}
  ~GObjectPtr() { reset(); }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    // Without this check a self-move would release the object in reset and then leave the handle
    // empty.
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }

  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() {
    if (ptr_) g_object_unref(ptr_);
    ptr_ = nullptr;
  }

 private:
  T* ptr_ = nullptr;
};

// g_free()d strings from GLib calls.
class GCharPtr {
 public:
  // Can't be moved or copied, so the string is freed once; get only lends it.
  explicit GCharPtr(gchar* adopted) : ptr_(adopted) {}
  ~GCharPtr() { g_free(ptr_); }
  GCharPtr(const GCharPtr&) = delete;
  GCharPtr& operator=(const GCharPtr&) = delete;
  GCharPtr(GCharPtr&&) = delete;
  GCharPtr& operator=(GCharPtr&&) = delete;
  const gchar* get() const { return ptr_; }

 private:
  gchar* ptr_;
};

}  // namespace tolvane
