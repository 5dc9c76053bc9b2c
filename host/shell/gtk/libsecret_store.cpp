#include "shell/gtk/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "core/identity.hpp"

namespace vocaro::gtk {

struct SecretCall;

// What the calls under way share with the store; it outlives the store while a cancelled call has yet to
// report back. Main thread only.
struct LibsecretStore::State {
  std::chrono::milliseconds limit;
  // Set once a call went past the limit; from then on every call fails at once with `reason`.
  bool gave_up = false;
  std::string reason;
  std::set<SecretCall*> pending;
};

namespace {

// The one item under the app's name: schema "ai.nimbrel.vocaro", attribute item = "session".
constexpr const char* kItem = "session";
constexpr const char* kLabel = "Vocaro sign-in";

const SecretSchema* schema() {
  // Built on the first call and kept for the life of the process, so no call ever unrefs it.
  static SecretSchema* schema = secret_schema_new(identity::kIdentifier.data(), SECRET_SCHEMA_NONE, "item",
                                                  SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return schema;
}

// Takes ownership of `err`: the text is copied out first because clearing frees the message.
std::string take_message(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  g_clear_error(&err);
  return text;
}

}  // namespace

// One call under way: answered once, by libsecret or by its timer, whichever comes first. libsecret always
// reports back, a cancelled call too, and that report frees it.
struct SecretCall {
  std::shared_ptr<LibsecretStore::State> state;
  GCancellable* cancel = g_cancellable_new();
  guint timer = 0;
  bool answered = false;
  std::function<void(GAsyncResult*)> finish;  // takes libsecret's answer and calls the caller's `done`
  std::function<void(std::string)> fail;      // calls the caller's `done` with a failure

  ~SecretCall() {
    if (timer) g_source_remove(timer);
    g_object_unref(cancel);
  }
};

namespace {

void on_answer(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SecretCall> call(static_cast<SecretCall*>(data));
  call->state->pending.erase(call.get());
  if (!call->answered) call->finish(result);
}

gboolean on_time_limit(gpointer data) {
  auto* call = static_cast<SecretCall*>(data);
  call->timer = 0;
  auto& state = *call->state;
  if (!state.gave_up) {
    state.gave_up = true;
    state.reason =
        "the Secret Service did not answer within " + std::to_string(state.limit.count() / 1000) + " seconds";
    std::fprintf(stderr, "[vocaro] %s; going on without the system keyring for this run\n", state.reason.c_str());
  }
  call->answered = true;
  g_cancellable_cancel(call->cancel);  // its report comes later and only frees the call
  call->fail(state.reason);
  return G_SOURCE_REMOVE;
}

// Starts a call, or fails it at once when the Secret Service already went past its limit in this run.
SecretCall* begin(const std::shared_ptr<LibsecretStore::State>& state, std::function<void(GAsyncResult*)> finish,
                  std::function<void(std::string)> fail) {
  if (state->gave_up) {
    fail(state->reason);
    return nullptr;
  }
  auto* call = new SecretCall{.state = state, .finish = std::move(finish), .fail = std::move(fail)};
  call->timer = g_timeout_add(static_cast<guint>(state->limit.count()), on_time_limit, call);
  state->pending.insert(call);
  return call;
}

}  // namespace

LibsecretStore::LibsecretStore(std::chrono::milliseconds limit) : state_(std::make_shared<State>()) {
  state_->limit = limit;
}

LibsecretStore::~LibsecretStore() {
  // Their reports still come, through the main loop, and find the shared state alive.
  for (SecretCall* call : state_->pending) {
    if (call->timer) g_source_remove(call->timer);
    call->timer = 0;
    g_cancellable_cancel(call->cancel);
  }
}

void LibsecretStore::read(ReadDone done) {
  auto shared = std::make_shared<ReadDone>(std::move(done));
  SecretCall* call = begin(
      state_,
      [shared](GAsyncResult* result) {
        GError* err = nullptr;
        gchar* text = secret_password_lookup_finish(result, &err);
        if (err) return (*shared)(fail(take_message(err)));
        std::optional<std::string> value;
        if (text) {
          value = text;
          secret_password_free(text);  // wipes the copy before freeing it
        }
        (*shared)(std::move(value));
      },
      [shared](std::string reason) { (*shared)(fail(std::move(reason))); });
  if (!call) return;
  secret_password_lookup(schema(), call->cancel, on_answer, call, "item", kItem, nullptr);
}

void LibsecretStore::write(std::optional<std::string> value, WriteDone done) {
  auto shared = std::make_shared<WriteDone>(std::move(done));
  const bool clearing = !value;
  SecretCall* call = begin(
      state_,
      [shared, clearing](GAsyncResult* result) {
        GError* err = nullptr;
        // Clearing answers false without an error when there was nothing to remove.
        if (clearing)
          secret_password_clear_finish(result, &err);
        else
          secret_password_store_finish(result, &err);
        (*shared)(err ? Status(fail(take_message(err))) : ok_status());
      },
      [shared](std::string reason) { (*shared)(Status(fail(std::move(reason)))); });
  if (!call) return;
  if (clearing) {
    secret_password_clear(schema(), call->cancel, on_answer, call, "item", kItem, nullptr);
    return;
  }
  secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, kLabel, value->c_str(), call->cancel, on_answer, call,
                        "item", kItem, nullptr);
}

}  // namespace vocaro::gtk
