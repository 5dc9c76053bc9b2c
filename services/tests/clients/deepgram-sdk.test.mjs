// The official Deepgram SDK, unchanged, against vocaro-stt with a token from vocaro-coach: what the app's
// speech streams rely on must hold for the hosted service's own client too.
import { DeepgramClient } from "@deepgram/sdk";
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { silence, spoken, startServices } from "./services.mjs";

let services;
before(async () => {
  services = await startServices();
});
after(async () => {
  await services?.stop();
});

test("a live listen.v1 connection streams interim and final results, utterance ends and speech starts", async () => {
  const reply = await fetch(`${services.coachUrl}/v1/stt/token`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: "{}",
  });
  assert.equal(reply.status, 200);
  const config = await reply.json();
  assert.equal(config.params.vad_events, "true");

  // Spoken before connecting: the service closes a connection that stays silent too long.
  const audio = Buffer.concat([
    silence(0.5),
    spoken("Honestly, the price sounds too high for us right now."),
    silence(2.0),
  ]);
  const client = new DeepgramClient({ accessToken: config.token, baseUrl: config.websocketUrl.replace(/\/v1\/listen$/, "") });
  const connection = await client.listen.v1.connect({ ...config.params, reconnectAttempts: 0 });
  const messages = [];
  const closed = new Promise((resolve) => connection.on("close", resolve));
  const errors = [];
  connection.on("message", (message) => messages.push(message));
  connection.on("error", (error) => errors.push(error));
  connection.connect();
  await connection.waitForOpen();

  // 100 ms pieces at the pace they are spoken, as a live call sends them.
  const piece = 3200;
  for (let at = 0; at < audio.length; at += piece) {
    connection.sendMedia(audio.subarray(at, at + piece));
    await sleep(100);
  }
  connection.sendCloseStream({ type: "CloseStream" });
  const close = await closed;

  const diagnostics = `messages: ${JSON.stringify(messages.map((m) => m.type))}\n${services.logs()}`;
  assert.deepEqual(errors, [], diagnostics);
  assert.equal(close.code, 1000, diagnostics);
  const results = messages.filter((m) => m.type === "Results");
  const interim = results.filter((m) => m.is_final === false);
  const finals = results.filter((m) => m.is_final === true);
  assert.ok(interim.length > 0, diagnostics);
  assert.ok(finals.some((m) => m.speech_final === true), diagnostics);
  const heard = finals.map((m) => m.channel.alternatives[0].transcript).join(" ");
  const words = ["price", "sounds", "too", "high", "for", "us", "right", "now"].filter((w) => heard.split(" ").includes(w));
  assert.ok(words.length >= 2, `heard "${heard}"`);
  const started = messages.findIndex((m) => m.type === "SpeechStarted");
  assert.ok(started >= 0 && started < messages.findIndex((m) => m.type === "Results"), diagnostics);
  assert.equal(typeof messages[started].timestamp, "number");
  assert.ok(messages.some((m) => m.type === "UtteranceEnd" && typeof m.last_word_end === "number"), diagnostics);
  const last = messages.at(-1);
  assert.equal(last.type, "Metadata", diagnostics);
  assert.equal(typeof last.request_id, "string");
  assert.ok(Math.abs(last.duration - audio.length / 32000) < 0.01, `duration ${last.duration}`);
});

test("a token the coach did not sign is refused at the handshake", async () => {
  const client = new DeepgramClient({ accessToken: "not-a-token", baseUrl: `ws://127.0.0.1:${services.sttPort}` });
  const connection = await client.listen.v1.connect({ encoding: "linear16", sample_rate: "16000", reconnectAttempts: 0 });
  const outcome = new Promise((resolve) => {
    connection.on("open", () => resolve("open"));
    connection.on("error", () => resolve("error"));
    connection.on("close", () => resolve("closed"));
  });
  connection.connect();
  assert.notEqual(await outcome, "open");
  connection.close();
});
