/*
 * Keeps one optional string in the desktop keyring under a fixed schema and attribute. Reading,
 * storing and clearing each start an asynchronous libsecret call and return at once, with the
 * caller's callback travelling as the user data pointer. The matching finish function then turns
 * the outcome into a value, a success or a failure. The calls share one cancellable, which the
 * destructor triggers.
 */
#include "shell/gtk/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "core/identity.hpp"

namespace vocaro::gtk {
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

// libsecret's callbacks: each takes back the heap copy of the caller's `done` and calls it once.
void on_read(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SecretStore::ReadDone> done(static_cast<SecretStore::ReadDone*>(data));
  GError* err = nullptr;
  gchar* text = secret_password_lookup_finish(result, &err);
  if (err) return (*done)(fail(take_message(err)));
  std::optional<std::string> value;
  // Null text without an error means no such item exists, which reaches the caller as an empty
  // optional rather than a failure.
  if (text) {
    value = text;
    secret_password_free(text);  // wipes the copy before freeing it
  }
  (*done)(std::move(value));
}

void on_stored(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SecretStore::WriteDone> done(static_cast<SecretStore::WriteDone*>(data));
  GError* err = nullptr;
  secret_password_store_finish(result, &err);
  (*done)(err ? Status(fail(take_message(err))) : ok_status());
}

void on_cleared(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SecretStore::WriteDone> done(static_cast<SecretStore::WriteDone*>(data));
  GError* err = nullptr;
  secret_password_clear_finish(result, &err);  // false without an error: there was nothing to remove
  (*done)(err ? Status(fail(take_message(err))) : ok_status());
}

}  // namespace

LibsecretStore::LibsecretStore() : cancel_(g_cancellable_new()) {}

LibsecretStore::~LibsecretStore() {
  // Cancelled calls still finish later through the main loop, so their `done` can run with an
  // error after this object is gone; the callbacks therefore use only their heap data.
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
}

void LibsecretStore::read(ReadDone done) {
  secret_password_lookup(schema(), cancel_, on_read, new ReadDone(std::move(done)), "item", kItem, nullptr);
}

void LibsecretStore::write(std::optional<std::string> value, WriteDone done) {
  auto* heap = new WriteDone(std::move(done));
  // No value means delete the item, while an empty string is still stored.
  if (!value) {
    secret_password_clear(schema(), cancel_, on_cleared, heap, "item", kItem, nullptr);
    return;
  }
  // Storing under the same attribute replaces the earlier item, so a later read finds the newest
  // value.
  secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, kLabel, value->c_str(), cancel_, on_stored, heap, "item",
                        kItem, nullptr);
}

}  // namespace vocaro::gtk
