// The conversation with the guide: sending a message, streaming the reply, and building the profile once
// the guide says it has enough. State that must survive a restart lives in the onboarding store; the
// in-flight flags belong to the screen and are lost with it.
import { useCallback, useRef, useState } from "react";
import { extractProfile, guideChat, splitReady } from "../shell/backend";
import { BUILD_FAILED, CHAT_FAILED } from "./guideTexts";
import { useOnboarding, type GuideMessage, type SellerProfile } from "./onboardingStore";

/** The extracted fields plus the three the app adds, which replace any of the same names. */
export function completeProfile(
  fields: Record<string, unknown>,
  conversation: GuideMessage[],
  at = new Date(),
): SellerProfile {
  return { ...fields, schemaVersion: 1, transcript: conversation, completedAt: at.toISOString() };
}

/** Streams Ruvi's reply to `request`, handing each partial text (never a complete ready marker) to
 *  `onPartial`; answers the reply without the marker and whether it was there. */
export async function streamGuideReply(
  request: GuideMessage[],
  onPartial: (text: string) => void,
): Promise<{ clean: string; ready: boolean }> {
  let reply = "";
  const whole = await guideChat(request, (piece) => {
    reply += piece;
    onPartial(splitReady(reply).clean);
  });
  return splitReady(whole);
}

/** One streamed reply from Ruvi at a time, as both chats need it: the streaming flag, the partial text,
 *  the error line, and `busy`, true from a send until the chat takes the next message. */
export function useGuideReply(failedText: string, logTag: string) {
  const [streaming, setStreaming] = useState(false);
  const [partial, setPartial] = useState("");
  const [error, setError] = useState<string | null>(null);
  // As of now rather than as of the last render, so two quick sends cannot both go out.
  const busy = useRef(false);

  /** Takes the chat for `text`: the trimmed message, or null when it is empty or a reply is under way. */
  const claim = useCallback((text: string): string | null => {
    const content = text.trim();
    if (!content || busy.current) return null;
    busy.current = true;
    setError(null);
    return content;
  }, []);

  /** Streams the reply to `request`. `onReply` sees it before the partial text goes, so the whole message
   *  replaces the partial one in the same render. A failure shows `failedText` and frees the chat. */
  const stream = useCallback(
    async (
      request: GuideMessage[],
      onReply: (clean: string) => void,
    ): Promise<{ clean: string; ready: boolean } | null> => {
      setStreaming(true);
      setPartial("");
      try {
        const reply = await streamGuideReply(request, setPartial);
        onReply(reply.clean);
        setPartial("");
        setStreaming(false);
        return reply;
      } catch (err) {
        console.error(`[${logTag}] guide chat failed:`, err);
        busy.current = false;
        setStreaming(false);
        setPartial("");
        setError(failedText);
        return null;
      }
    },
    [failedText, logTag],
  );

  return { streaming, partial, error, setError, busy, claim, stream };
}

export interface GuideChat {
  streaming: boolean;
  building: boolean;
  partial: string;
  error: string | null;
  send: (text: string) => Promise<void>;
}

export function useGuideChat(): GuideChat {
  const { streaming, partial, error, setError, busy, claim, stream } = useGuideReply(CHAT_FAILED, "onboarding");
  const [building, setBuilding] = useState(false);

  const build = useCallback(
    async (conversation: GuideMessage[]) => {
      setBuilding(true);
      busy.current = true;
      try {
        const fields = await extractProfile(conversation);
        useOnboarding.getState().profileBuilt(completeProfile(fields, conversation));
      } catch (err) {
        console.error("[onboarding] profile extraction failed:", err);
        busy.current = false;
        setBuilding(false);
        setError(BUILD_FAILED);
      }
    },
    [busy, setError],
  );

  const send = useCallback(
    async (text: string) => {
      const content = claim(text);
      if (content === null) return;
      const store = useOnboarding.getState();
      const request: GuideMessage[] = [...store.messages, { role: "user", content }];
      store.addMessage({ role: "user", content });
      const reply = await stream(request, (clean) => {
        if (clean) useOnboarding.getState().addMessage({ role: "assistant", content: clean });
      });
      if (!reply) return;
      busy.current = false;
      if (reply.ready) await build([...request, { role: "assistant", content: reply.clean }]);
    },
    [build, busy, claim, stream],
  );

  return { streaming, building, partial, error, send };
}
