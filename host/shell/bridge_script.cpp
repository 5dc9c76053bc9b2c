/*
 * Assembles the JavaScript through which a page sends commands to the host and hears its events.
 * The text is one function cut in three: the head stops inside an assignment, the chosen transport
 * completes it, and the body builds the page's object on the resulting `send`. A command goes out
 * as JSON text with an id, and its reply settles the promise with a value, an error or a body to
 * fetch. Events come the other way, through `__vocaroDispatch`, to the handlers that `listen`
 * keeps per event name.
 */
#include "shell/bridge_script.hpp"

namespace vocaro {
namespace {

// Each transport is an expression that yields send(id, text) -> Promise<{ok, value | error}>, or null
// when the page is not in that shell's web view.
constexpr const char* kWebKitTransport = R"JS((() => {
    const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vocaro;
    if (!channel) return null;
    return (id, text) => channel.postMessage(text).then((reply) => JSON.parse(reply));
  })())JS";

// WebView2 has no reply to a message: the host posts one back with the command's id. Only replies the
// page is waiting for settle anything.
constexpr const char* kWebView2Transport = R"JS((() => {
    const webview = window.chrome && window.chrome.webview;
    if (!webview) return null;
    const pending = new Map();
    webview.addEventListener("message", (event) => {
      const reply = event.data;
      if (!reply || typeof reply !== "object" || !pending.has(reply.id)) return;
      const settle = pending.get(reply.id);
      pending.delete(reply.id);
      settle(reply);
    });
    return (id, text) =>
      new Promise((resolve) => {
        pending.set(id, resolve);
        webview.postMessage(text);
      });
  })())JS";

// The first test ends a second run in the same window, where defining the fixed properties again
// would throw; the second leaves child frames without a host object.
constexpr const char* kBridgeHead = R"JS((() => {
  if (window.__VOCARO_HOST__ || window.top !== window) return;
  const send = )JS";

// The opening semicolon closes the assignment to `send`. `listen` wraps each handler in a new
// entry, so a function subscribed twice is called twice and each unsubscribe removes just its own
// entry. Dispatch walks a copy of the set, so handlers may subscribe or unsubscribe while an event
// is delivered, and they share one parsed payload, so a change made by one is seen by the next.
constexpr const char* kBridgeBody = R"JS(;
  if (!send) return;
  let nextId = 1;
  const listeners = new Map();
  // Taken now, before any page script could replace it.
  const fetchBody =
    typeof window.fetch === "function" ? window.fetch.bind(window) : () => Promise.reject("this page cannot fetch");
  const host = {
    invoke(name, args) {
      const id = nextId++;
      let message;
      try {
        message = JSON.stringify({ id, name: String(name), args: args === undefined ? null : args });
      } catch (err) {
        return Promise.reject("invalid args for command `" + String(name) + "`: " + String(err));
      }
      return send(id, message).then(
        (reply) => {
          if (!reply.ok) throw reply.error;
          if (typeof reply.body !== "string") return reply.value;
          // A large result waits at this address, fetched once and parsed from its bytes.
          return fetchBody(reply.body, { cache: "no-store" }).then(
            (response) => {
              if (!response.ok) throw "bridge reply failed: " + response.status;
              return response.json();
            },
            (err) => {
              throw "bridge reply failed: " + String(err && err.message ? err.message : err);
            },
          );
        },
        (err) => {
          throw String(err && err.message ? err.message : err);
        },
      );
    },
    listen(event, handler) {
      const key = String(event);
      if (!listeners.has(key)) listeners.set(key, new Set());
      const entry = { handler };
      listeners.get(key).add(entry);
      return () => {
        const set = listeners.get(key);
        if (set) set.delete(entry);
      };
    },
  };
  Object.defineProperty(window, "__VOCARO_HOST__", { value: Object.freeze(host) });
  Object.defineProperty(window, "__vocaroDispatch", {
    value: (event, payloadText) => {
      const set = listeners.get(event);
      if (!set || set.size === 0) return;
      const payload = JSON.parse(payloadText);
      for (const { handler } of [...set]) {
        try {
          handler(payload);
        } catch (err) {
          console.error("[vocaro] event listener failed:", err);
        }
      }
    },
  });
})();)JS";

}  // namespace

std::string bridge_script(BridgeTransport transport) {
  std::string script = kBridgeHead;
  script += transport == BridgeTransport::WebKit ? kWebKitTransport : kWebView2Transport;
  script += kBridgeBody;
  return script;
}

}  // namespace vocaro
