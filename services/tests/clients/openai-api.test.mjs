// vocaro-coach's model mode against a stand-in of the chat-completions API. The official `openai` client
// shows that the stand-in accepts the requests and streams the chunks a real server does; the coach is
// then held to the same checks.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import OpenAI from "openai";
import { startModel } from "./model-standin.mjs";
import { startServices } from "./services.mjs";

const COACH_LINE = 'Totally fair, what are you comparing it to?\n<<<CUE>>>{"technique":"value-reframe","concernLevel":"medium","stage":"objection","concern":"price"}';
const GUIDE_LINE = "Nice to meet you, Sam! What's the name of your business?";
const PROFILE = '{"firstName":"Sam","businessName":"Brightline Solar","tone":"direct"}';

// Answers by the system prompt each use of the model starts with.
const answer = (request) => {
  const system = request.messages[0].content;
  if (system.includes("cold-call coach")) return COACH_LINE;
  if (system.includes("seller profile")) return PROFILE;
  return GUIDE_LINE;
};

const post = (url, body) =>
  fetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
const coachBody = {
  profile: { firstName: "Sam", offer: { productType: "Solar installs" } },
  transcript: [{ speaker: "prospect", text: "That's too expensive." }],
};
const guideBody = {
  messages: [
    { role: "assistant", content: "First up, what's your name?" },
    { role: "user", content: "Sam" },
  ],
};

describe("the stand-in model API", () => {
  test("serves the official client's streaming chat call and refuses a malformed one", async () => {
    const model = await startModel({ answer });
    try {
      const client = new OpenAI({ apiKey: model.apiKey, baseURL: model.baseUrl, maxRetries: 0 });
      const stream = await client.chat.completions.create({
        model: "stand-in-model",
        messages: [
          { role: "system", content: "You are a live cold-call coach." },
          { role: "user", content: "The prospect says it's too expensive." },
        ],
        stream: true,
        max_tokens: 200,
        temperature: 0.6,
      });
      let text = "";
      let finish = null;
      for await (const chunk of stream) {
        text += chunk.choices[0]?.delta?.content ?? "";
        finish = chunk.choices[0]?.finish_reason ?? finish;
      }
      assert.equal(text, COACH_LINE);
      assert.equal(finish, "stop");
      assert.deepEqual(model.seen[0].problems, []);

      await assert.rejects(
        client.chat.completions.create({ model: "m", messages: [{ role: "robot", content: "hi" }], stream: true }),
        (err) => err instanceof OpenAI.BadRequestError && /message role robot/.test(err.message),
      );
    } finally {
      await model.stop();
    }
  });
});

describe("vocaro-coach in model mode", () => {
  test("sends well-formed requests with a token cap and relays the streamed answers", async () => {
    const model = await startModel({ answer });
    const services = await startServices({
      coachEnv: { VOCARO_LLM_BASE_URL: model.baseUrl, VOCARO_LLM_API_KEY: model.apiKey, VOCARO_LLM_MODEL: "stand-in-model" },
    });
    try {
      const coach = await post(`${services.coachUrl}/v1/coach`, coachBody);
      assert.equal(coach.status, 200);
      assert.equal(await coach.text(), COACH_LINE);
      const guide = await post(`${services.coachUrl}/v1/onboard/chat`, guideBody);
      assert.equal(await guide.text(), GUIDE_LINE);
      const profile = await post(`${services.coachUrl}/v1/onboard/profile`, guideBody);
      assert.equal(profile.status, 200);
      const fields = await profile.json();
      assert.equal(fields.businessName, "Brightline Solar");
      assert.equal(fields.tone, "direct");

      assert.equal(model.seen.length, 3);
      for (const request of model.seen) {
        assert.deepEqual(request.problems, [], services.logs());
        assert.equal(request.body.model, "stand-in-model");
        assert.equal(request.body.stream, true);
        assert.ok(Number.isInteger(request.body.max_tokens) && request.body.max_tokens > 0);
      }
    } finally {
      await services.stop();
      await model.stop();
    }
  });

  test("a model that stops mid-stream makes the app's read fail instead of ending the reply", async () => {
    const model = await startModel({ answer, cutAfter: 3 });
    const services = await startServices({
      coachEnv: { VOCARO_LLM_BASE_URL: model.baseUrl, VOCARO_LLM_API_KEY: model.apiKey, VOCARO_LLM_MODEL: "stand-in-model" },
    });
    try {
      for (const [path, body] of [["/v1/coach", coachBody], ["/v1/onboard/chat", guideBody]]) {
        const reply = await post(`${services.coachUrl}${path}`, body);
        assert.equal(reply.status, 200);
        // The first words were already relayed; the rest never comes and the transfer breaks.
        await assert.rejects(reply.text(), TypeError, path);
      }
      assert.match(services.logs(), /model failed mid-reply/);
    } finally {
      await services.stop();
      await model.stop();
    }
  });
});
