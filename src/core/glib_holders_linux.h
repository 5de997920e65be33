#pragma once
// Owners for what GLib hands out, so that every path, the failing ones included, gives it back:
// a reference to a GObject or to another reference-counted value, a GError, memory freed with
// g_free, and the heap data a C callback carries, freed by the destroy notify its registration
// takes. GLib only, no toolkit; used by the Linux files (the desktop shell, the token store).
#include <glib-object.h>

#include <string>
#include <string_view>
#include <utility>

namespace kavelo::glib {

// How references to GObjects are taken and dropped.
struct ObjectRefs {
  static void ref(gpointer object) { g_object_ref(object); }
  static void unref(gpointer object) { g_object_unref(object); }
};

// The same for a reference-counted value with functions of its own (g_bytes_ref, g_bytes_unref).
template <auto Ref, auto Unref>
struct CountedRefs {
  template <class T>
  static void ref(T* value) {
    Ref(value);
  }
  template <class T>
  static void unref(T* value) {
    Unref(value);
  }
};

// One reference, dropped when the holder goes; a copy takes a reference of its own.
template <class T, class Refs = ObjectRefs>
class RefPtr {
 public:
  RefPtr() = default;
  // Takes over a reference the caller owns: what a *_new or *_finish function answers.
  static RefPtr adopt(T* value) {
    RefPtr held;
    held.value_ = value;
    return held;
  }
  // Takes a reference of its own to a value someone else holds.
  static RefPtr share(T* value) {
    if (value) Refs::ref(value);
    return adopt(value);
  }

  RefPtr(const RefPtr& other) : value_(other.value_) {
    if (value_) Refs::ref(value_);
  }
  RefPtr(RefPtr&& other) noexcept : value_(other.release()) {}
  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~RefPtr() { reset(); }

  T* get() const { return value_; }
  T* operator->() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  // Hands the reference to the caller.
  T* release() { return std::exchange(value_, nullptr); }
  void reset() {
    if (T* value = release()) Refs::unref(value);
  }

 private:
  T* value_ = nullptr;
};

template <class T>
using ObjectPtr = RefPtr<T>;
using BytesPtr = RefPtr<GBytes, CountedRefs<g_bytes_ref, g_bytes_unref>>;

// For a GInitiallyUnowned (a widget not yet in a container): its floating reference becomes the
// holder's, so the object outlives a container that drops it.
template <class T>
ObjectPtr<T> sink(T* object) {
  g_object_ref_sink(object);
  return ObjectPtr<T>::adopt(object);
}

// A GError that a failing call fills in through out(); freed when the holder goes.
class Error {
 public:
  Error() = default;
  // Takes over an error made here (g_error_new) to hand to a call that reports it.
  explicit Error(GError* error) : error_(error) {}
  Error(Error&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
  Error& operator=(Error&& other) noexcept {
    std::swap(error_, other.error_);
    return *this;
  }
  ~Error() { g_clear_error(&error_); }

  // For the call's GError** argument; an error held from an earlier call is freed first.
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  GError* get() const { return error_; }
  GError* operator->() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // The error's message, or `fallback` when there is none.
  std::string message_or(std::string_view fallback) const {
    return error_ && error_->message ? std::string(error_->message) : std::string(fallback);
  }

 private:
  GError* error_ = nullptr;
};

// Text (or any memory) that GLib hands over to be freed with g_free.
class CString {
 public:
  explicit CString(char* text) : text_(text) {}
  CString(const CString&) = delete;
  CString& operator=(const CString&) = delete;
  ~CString() { g_free(text_); }

  const char* get() const { return text_; }
  // The text, or `fallback` for none.
  std::string str(std::string_view fallback = {}) const {
    return text_ ? std::string(text_) : std::string(fallback);
  }

 private:
  char* text_;
};

// A GList that the caller owns with a reference to each of its GObjects.
class ObjectList {
 public:
  explicit ObjectList(GList* list) : list_(list) {}
  ObjectList(const ObjectList&) = delete;
  ObjectList& operator=(const ObjectList&) = delete;
  ~ObjectList() { g_list_free_full(list_, g_object_unref); }

  GList* get() const { return list_; }

 private:
  GList* list_;
};

// Heap data for a C callback whose registration takes a destroy notify: made here, handed over
// with the notify below, and freed by GLib when the registration ends.
template <class T>
struct CallbackData {
  static T* make(T value) { return new T(std::move(value)); }
  static T& of(gpointer data) { return *static_cast<T*>(data); }
  // A GDestroyNotify.
  static void destroy(gpointer data) { delete static_cast<T*>(data); }
  // A GClosureNotify.
  static void destroy_closure(gpointer data, GClosure*) { destroy(data); }
};

// Connects `handler` to `signal` with `data` as its user data; the data is freed once the handler
// is disconnected or the instance is finalized, whether or not the signal ever came.
template <class T>
gulong connect_with_data(gpointer instance, const char* signal, GCallback handler, T data) {
  return g_signal_connect_data(instance, signal, handler, CallbackData<T>::make(std::move(data)),
                               &CallbackData<T>::destroy_closure, GConnectFlags(0));
}

// Keeps `data` on `object` under `key` until the object is finalized (or the key is set again);
// attached<T>() finds it, nullptr when there is none.
template <class T>
void attach(gpointer object, const char* key, T data) {
  g_object_set_data_full(G_OBJECT(object), key, CallbackData<T>::make(std::move(data)),
                         &CallbackData<T>::destroy);
}
template <class T>
T* attached(gpointer object, const char* key) {
  return static_cast<T*>(g_object_get_data(G_OBJECT(object), key));
}

}  // namespace kavelo::glib
