#pragma once
// The page's one door to the host, injected before any page script runs.

namespace vocaro::gtk {

// Runs at document start in the top frame. `invoke` sends {name, args} as JSON text to the "vocaro"
// message handler and settles with the value, or rejects with the host's error as a plain string;
// `listen` subscribes to events the host delivers through __vocaroDispatch(name, payloadText).
inline constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__VOCARO_HOST__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vocaro;
  const listeners = new Map();
  const host = {
    invoke(name, args) {
      let message;
      try {
        message = JSON.stringify({ name: String(name), args: args === undefined ? null : args });
      } catch (err) {
        return Promise.reject("invalid args for command `" + String(name) + "`: " + String(err));
      }
      return channel.postMessage(message).then(
        (text) => {
          const reply = JSON.parse(text);
          if (reply.ok) return reply.value;
          throw reply.error;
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

}  // namespace vocaro::gtk
