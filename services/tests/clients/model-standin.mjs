// A stand-in of an OpenAI-compatible chat-completions API: it checks each request against the documented
// request shape and streams its answer as server-sent events in the documented chunk shape.
import { createServer } from "node:http";

// Members of a chat-completions request the API documents.
const KNOWN = new Set([
  "model", "messages", "stream", "stream_options", "temperature", "top_p", "n", "stop", "max_tokens",
  "max_completion_tokens", "presence_penalty", "frequency_penalty", "logit_bias", "logprobs", "top_logprobs", "user",
  "seed", "response_format", "tools", "tool_choice", "parallel_tool_calls", "store", "metadata", "service_tier",
  "reasoning_effort", "modalities", "prediction", "audio", "web_search_options", "verbosity", "prompt_cache_key",
  "safety_identifier",
]);
const ROLES = new Set(["system", "developer", "user", "assistant"]);

/** What is wrong with a request, as a list of problems (empty when it is well formed). */
export function requestProblems(req, body, apiKey) {
  const problems = [];
  if (req.method !== "POST") problems.push(`method ${req.method}`);
  if (req.url !== "/v1/chat/completions") problems.push(`path ${req.url}`);
  if (req.headers.authorization !== `Bearer ${apiKey}`) problems.push("authorization is not the bearer key");
  if (!/^application\/json\b/.test(req.headers["content-type"] ?? "")) problems.push(`content-type ${req.headers["content-type"]}`);
  let json;
  try {
    json = JSON.parse(body);
  } catch {
    return [...problems, "body is not JSON"];
  }
  if (typeof json !== "object" || json === null || Array.isArray(json)) return [...problems, "body is not an object"];
  for (const key of Object.keys(json)) if (!KNOWN.has(key)) problems.push(`unknown member ${key}`);
  if (typeof json.model !== "string" || json.model === "") problems.push("model is not a string");
  if (!Array.isArray(json.messages) || json.messages.length === 0) problems.push("messages is not a non-empty array");
  for (const m of json.messages ?? []) {
    if (!ROLES.has(m?.role)) problems.push(`message role ${m?.role}`);
    if (typeof m?.content !== "string" && !Array.isArray(m?.content)) problems.push("message content is not text");
  }
  if ("stream" in json && typeof json.stream !== "boolean") problems.push("stream is not a boolean");
  if ("temperature" in json && !(typeof json.temperature === "number" && json.temperature >= 0 && json.temperature <= 2)) {
    problems.push(`temperature ${json.temperature}`);
  }
  for (const key of ["max_tokens", "max_completion_tokens"]) {
    if (key in json && !(Number.isInteger(json[key]) && json[key] > 0)) problems.push(`${key} ${json[key]}`);
  }
  return problems;
}

const chunk = (id, model, delta, finish = null) =>
  `data: ${JSON.stringify({
    id,
    object: "chat.completion.chunk",
    created: Math.floor(Date.now() / 1000),
    model,
    choices: [{ index: 0, delta, logprobs: null, finish_reason: finish }],
  })}\n\n`;

/**
 * Starts the stand-in on a free loopback port. `answer(request)` gives the text to stream for a request;
 * with `cutAfter` set, the stream stops after that many pieces by dropping the connection.
 */
export async function startModel({ apiKey = "sk-stand-in", answer = () => "Hello there.", cutAfter = null } = {}) {
  const seen = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (b) => (body += b));
    req.on("end", async () => {
      const problems = requestProblems(req, body, apiKey);
      const json = problems.includes("body is not JSON") ? null : JSON.parse(body);
      seen.push({ headers: req.headers, body: json, problems });
      if (problems.length > 0) {
        res.writeHead(400, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ error: { message: problems.join("; "), type: "invalid_request_error", code: null } }));
        return;
      }
      const id = `chatcmpl-${seen.length}`;
      const text = answer(json);
      if (!json.stream) {
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify({
          id, object: "chat.completion", created: Math.floor(Date.now() / 1000), model: json.model,
          choices: [{ index: 0, message: { role: "assistant", content: text }, finish_reason: "stop" }],
        }));
        return;
      }
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
      const pieces = text.match(/\S+\s*|\s+/g) ?? [];
      // Each piece is on the wire before the next, so a cut stream has really sent what came before.
      const send = (data) => new Promise((resolve) => res.write(data, resolve));
      await send(chunk(id, json.model, { role: "assistant", content: "" }));
      for (const [i, piece] of pieces.entries()) {
        if (cutAfter !== null && i === cutAfter) {
          res.socket.destroy();
          return;
        }
        await send(chunk(id, json.model, { content: piece }));
      }
      res.write(chunk(id, json.model, {}, "stop"));
      res.end("data: [DONE]\n\n");
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    apiKey,
    baseUrl: `http://127.0.0.1:${server.address().port}/v1`,
    seen,
    stop: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
