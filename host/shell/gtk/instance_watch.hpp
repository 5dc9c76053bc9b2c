#pragma once
// Serves later launches from the GLib main loop: each time the instance's socket is readable, one
// hand-over is taken and passed on. A knock that cannot even be accepted (every descriptor in use) stays
// queued and the socket readable, so the watch then stops looking for a growing pause instead of spinning
// the main loop, and logs once per episode. Main thread only, on the default main context.

#include <glib.h>

#include <functional>
#include <string>

#include "core/accept_backoff.hpp"
#include "shell/single_instance.hpp"

namespace vocaro::gtk {

class InstanceWatch {
 public:
  using OnHandover = std::function<void(const Handover&)>;
  using Log = std::function<void(const std::string&)>;
  InstanceWatch(SingleInstance& instance, OnHandover on_handover, Log log);
  ~InstanceWatch();
  InstanceWatch(const InstanceWatch&) = delete;
  InstanceWatch& operator=(const InstanceWatch&) = delete;

 private:
  void watch();
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_pause_over(gpointer self);

  SingleInstance& instance_;
  OnHandover on_handover_;
  Log log_;
  AcceptBackoff backoff_;
  guint source_ = 0;  // the socket's watch, or the pause's timer while it waits
};

}  // namespace vocaro::gtk
