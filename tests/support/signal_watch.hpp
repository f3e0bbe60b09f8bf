// Counts the emissions of a GObject signal anywhere in the process while it lives, for tests
// that wait on the moment a view makes a decision: an emission hook runs as the signal is
// emitted, before any handler, so it also sees emissions a handler stops.
#pragma once

#include <glib-object.h>

#include <atomic>
#include <functional>

namespace morvane::test {

class SignalWatch {
 public:
  // `accept` picks the emissions that count from the signal's parameters (the instance
  // first); every emission counts without it. Any thread; `accept` runs on the emitter's.
  SignalWatch(GType type, const char* signal,
              std::function<bool(const GValue* params, guint count)> accept = {})
      : signal_(g_signal_lookup(signal, type)), accept_(std::move(accept)) {
    hook_ = g_signal_add_emission_hook(signal_, 0, &SignalWatch::onEmission, this, nullptr);
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch() { g_signal_remove_emission_hook(signal_, hook_); }

  int count() const { return count_.load(); }

 private:
  static gboolean onEmission(GSignalInvocationHint*, guint count, const GValue* params,
                             gpointer self) {
    auto* watch = static_cast<SignalWatch*>(self);
    if (!watch->accept_ || watch->accept_(params, count)) ++watch->count_;
    return TRUE;  // stay hooked
  }

  guint signal_;
  gulong hook_ = 0;
  std::function<bool(const GValue*, guint)> accept_;
  std::atomic<int> count_{0};
};

}  // namespace morvane::test
