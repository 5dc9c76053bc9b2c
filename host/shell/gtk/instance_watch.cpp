/*
 * Alternates between two GLib sources, a watch on the socket and a one-shot timer, with source_
 * holding the id of the current one. A failed accept that asks for a wait swaps the watch for the
 * timer, and the timer's end calls watch() again.
 */
#include "shell/gtk/instance_watch.hpp"

#include <glib-unix.h>

#include <cstring>

namespace vocaro::gtk {

InstanceWatch::InstanceWatch(SingleInstance& instance, OnHandover on_handover, Log log)
    : instance_(instance), on_handover_(std::move(on_handover)), log_(std::move(log)) {
  watch();
}

InstanceWatch::~InstanceWatch() {
  // Both sources carry a raw this, so neither may outlive the object.
  if (source_ != 0) g_source_remove(source_);
}

void InstanceWatch::watch() { source_ = g_unix_fd_add(instance_.fd(), G_IO_IN, on_readable, this); }

gboolean InstanceWatch::on_readable(gint, GIOCondition, gpointer self) {
  auto* w = static_cast<InstanceWatch*>(self);
  auto handover = w->instance_.accept_handover();
  if (const int error = w->instance_.accept_failure(); error != 0) {
    auto step = w->backoff_.failed(AcceptBackoff::classify(error), std::strerror(error));
    if (step.log) w->log_("later launches: " + *step.log);
    // A zero wait keeps the socket watch in place.
    if (step.wait.count() == 0) return G_SOURCE_CONTINUE;
    // The knock is still queued: look again once the pause is over.
    w->source_ = g_timeout_add(static_cast<guint>(step.wait.count()), on_pause_over, w);
    // Drops only the socket watch; source_ already names the timer.
    return G_SOURCE_REMOVE;
  }
  if (auto line = w->backoff_.accepted()) w->log_("later launches: " + *line);
  // An accept can succeed yet yield no hand-over.
  if (handover) w->on_handover_(*handover);
  return G_SOURCE_CONTINUE;
}

gboolean InstanceWatch::on_pause_over(gpointer self) {
  static_cast<InstanceWatch*>(self)->watch();
  return G_SOURCE_REMOVE;
}

}  // namespace vocaro::gtk
