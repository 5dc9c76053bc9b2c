#pragma once
// The page's one door to the host, injected before any page script runs. One script for every window
// shell; only the transport that carries a command to the host and its reply back differs.

#include <string>

namespace vocaro {

enum class BridgeTransport {
  // WebKitGTK: a script message handler with reply ("vocaro"); the reply is the promise's value.
  WebKit,
  // WebView2: chrome.webview.postMessage; the host answers with PostWebMessageAsJson, matched by id.
  WebView2,
};

// Runs at document start in the top frame only. `invoke` sends {id, name, args} as JSON text and
// settles with the value, or rejects with the host's error as a plain string (a large value comes as the
// address of a response body, fetched once); `listen` subscribes to events the host delivers through
// __vocaroDispatch(name, payloadText) (event_script builds the call).
std::string bridge_script(BridgeTransport transport);

}  // namespace vocaro
