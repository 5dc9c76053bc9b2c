// The page's side of the bridge, run in Node with a stand-in for each web view's transport: WebKit's
// message handler with reply, and WebView2's postMessage with replies posted back by id. The WebView2
// window cannot run on this machine, so this is where its transport is exercised.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "shell/bridge_script.hpp"
#include "temp_dir.hpp"

namespace vocaro {
namespace {

// Each case: what the page does, and what it must see. The harness throws on the first difference.
constexpr const char* kHarness = R"JS(
import fs from "node:fs";
import vm from "node:vm";
import assert from "node:assert/strict";

const script = fs.readFileSync(process.argv[2], "utf8");
const transport = process.argv[3];

function page({ childFrame = false } = {}) {
  const posted = [];
  const listeners = [];
  const replies = new Map();
  const window = {};
  window.top = childFrame ? {} : window;
  // The app's scheme: each body is served once.
  const bodies = new Map();
  window.fetch = (url) => {
    const body = bodies.get(url);
    bodies.delete(url);
    return Promise.resolve(
      body === undefined ? { ok: false, status: 404 } : { ok: true, status: 200, json: async () => JSON.parse(body) },
    );
  };
  if (transport === "webview2") {
    window.chrome = {
      webview: {
        postMessage: (text) => posted.push(text),
        addEventListener: (type, fn) => type === "message" && listeners.push(fn),
      },
    };
  } else {
    window.webkit = {
      messageHandlers: {
        vocaro: {
          postMessage: (text) => {
            posted.push(text);
            const { id } = JSON.parse(text);
            return new Promise((resolve) => replies.set(id, resolve));
          },
        },
      },
    };
  }
  vm.runInContext(script, vm.createContext({ window, console }));
  // The host's answer to the message with `id`, as each web view carries it.
  const answer = (id, reply) => {
    if (transport === "webview2") listeners.forEach((fn) => fn({ data: { id, ...reply } }));
    else replies.get(id)(JSON.stringify({ id, ...reply }));
  };
  return { window, posted, answer, bodies, post: (data) => listeners.forEach((fn) => fn({ data })) };
}

// The page's values come from another realm: compared as JSON, not by prototype.
const same = (actual, expected) => assert.equal(JSON.stringify(actual), JSON.stringify(expected));
const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ error: e }));

// Replies settle their own command, whatever order they come in.
{
  const { window, posted, answer } = page();
  const host = window.__VOCARO_HOST__;
  const first = settle(host.invoke("list_calls"));
  const second = settle(host.invoke("save_call", { record: { id: "a" } }));
  same(posted.map((t) => JSON.parse(t)), [
    { id: 1, name: "list_calls", args: null },
    { id: 2, name: "save_call", args: { record: { id: "a" } } },
  ]);
  answer(2, { ok: false, error: "couldn't write call record: disk full" });
  answer(1, { ok: true, value: [{ id: "b" }] });
  same(await first, { value: [{ id: "b" }] });
  same(await second, { error: "couldn't write call record: disk full" });
}

// A large value comes as the address of a body, fetched with the page's own fetch of when it loaded;
// a body that is gone is an error text.
{
  const { window, answer, bodies } = page();
  const host = window.__VOCARO_HOST__;
  window.fetch = () => Promise.reject(new Error("a page script's fetch"));
  const address = "vocaro-app://localhost/.vocaro-reply/0123abcd";
  bodies.set(address, '[{"id":"b","note":"\\u2014"}]');
  const first = settle(host.invoke("list_calls"));
  answer(1, { ok: true, body: address });
  same(await first, { value: [{ id: "b", note: "\u2014" }] });
  const second = settle(host.invoke("list_calls"));
  answer(2, { ok: true, body: address });
  same(await second, { error: "bridge reply failed: 404" });
}

// WebView2 hands every posted message to every listener: what is not a reply awaited is ignored.
if (transport === "webview2") {
  const { window, answer, post } = page();
  const pending = settle(window.__VOCARO_HOST__.invoke("app_info"));
  post("a string");
  post(null);
  post({ id: 99, ok: true, value: "not asked for" });
  answer(1, { ok: true, value: { name: "Vocaro" } });
  answer(1, { ok: true, value: "a second answer is ignored" });
  same(await pending, { value: { name: "Vocaro" } });
}

// Events reach each listener with the payload parsed; unlistening stops them.
{
  const { window } = page();
  const seen = [];
  const stop = window.__VOCARO_HOST__.listen("vo:transcript", (p) => seen.push(p));
  window.__vocaroDispatch("vo:transcript", '{"speaker":"user","text":"hi"}');
  stop();
  window.__vocaroDispatch("vo:transcript", '{"speaker":"user","text":"gone"}');
  same(seen, [{ speaker: "user", text: "hi" }]);
}

// Arguments that are not JSON are refused in the page, with the command's name.
{
  const { window, posted } = page();
  const cyclic = {};
  cyclic.self = cyclic;
  const r = await settle(window.__VOCARO_HOST__.invoke("save_call", { record: cyclic }));
  assert.match(r.error, /^invalid args for command `save_call`: /);
  assert.equal(posted.length, 0);
}

// A child frame gets no door to the host.
{
  const { window } = page({ childFrame: true });
  assert.equal(window.__VOCARO_HOST__, undefined);
}
console.log("ok");
)JS";

// Runs a shell command and folds output and exit status into one string, so the caller needs a
// single comparison. A clean exit returns the output alone; any other status is added at the end,
// which keeps the output that explains it.
std::string run(const std::string& command) {
  std::string out;
  // The pipe carries only standard output. A caller that wants error text, such as a failed
  // assertion in Node, has to add 2>&1 to the command.
  FILE* pipe = popen(command.c_str(), "r");
  // This text can't equal the expected output, so a failed start shows up as an ordinary mismatch.
  if (!pipe) return "popen failed";
  // fgets stores at most 4095 characters and a terminator each time. A longer line arrives in
  // pieces, which the += joins again.
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  // Waits for the command to end, so it comes after the output has been read to its end. The
  // result is the raw wait status, not the exit code: on Linux, an exit with 1 is reported here as
  // 256.
  const int status = pclose(pipe);
  return status == 0 ? out : out + "(exit status " + std::to_string(status) + ")";
}

// The harness loads the bridge script into a new context for each case, with a window that has
// only the transport under test. Ids start at 1 in each page, which is why the cases can answer 1
// and 2 by number. For WebKit a reply is JSON text that resolves the promise postMessage returned;
// for WebView2 it is an object sent to the message listeners. The case with stray messages
// therefore runs for WebView2 only.
TEST(BridgeScript, EachTransportCarriesCommandsRepliesAndEvents) {
  // A machine without Node skips the test instead of failing it. GTEST_SKIP returns from the test,
  // so nothing below runs.
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no node to run the page's script";
  test::TempDir tmp;
  // The .mjs ending makes Node load the file as a module, which its import lines and top-level
  // await need.
  test::write_file(tmp.path() / "harness.mjs", kHarness);
  // The list's type is deduced from the first pair, so the second can be bare braces. The name
  // also goes to the harness as its transport argument: "webview2" must match the text compared
  // there, and any other name takes the WebKit branch.
  for (auto [transport, name] :
       {std::pair{BridgeTransport::WebKit, "webkit"}, {BridgeTransport::WebView2, "webview2"}}) {
    // One script file for each transport, both beside the harness in the temporary directory,
    // which lasts until the test ends.
    const auto script = tmp.path() / (std::string(name) + ".js");
    test::write_file(script, bridge_script(transport));
    // The harness prints ok as its last step, so the exact match means that each case was reached
    // and passed. A failed assertion ends Node with an error before that line. So does a promise
    // that is never settled, because Node exits once it has nothing left to wait for. Stray
    // warnings fail the comparison too, since error output is included.
    EXPECT_EQ(run("node " + (tmp.path() / "harness.mjs").string() + " " + script.string() + " " + name + " 2>&1"),
              "ok\n")
        << name;
  }
}

}  // namespace
}  // namespace vocaro
