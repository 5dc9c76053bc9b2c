import { useEffect, useLayoutEffect, useRef } from "react";
import { ChatComposer, ChatMessages, Spinner } from "../../theme";
import { useGuideChat } from "../guide";
import { useOnboarding } from "../onboardingStore";

export function ChatStep() {
  const messages = useOnboarding((s) => s.messages);
  const openChat = useOnboarding((s) => s.openChat);
  const { streaming, building, partial, error, send } = useGuideChat();
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => openChat(), [openChat]);

  useLayoutEffect(() => {
    const el = panel.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [messages, partial, streaming, building]);

  return (
    <div className="vo-onboarding">
      <h1 className="vo-eyebrow">Meet Ruvi · your setup guide</h1>
      <div className="vo-chat">
        <div
          ref={panel}
          className="vo-inset vo-chat-panel vo-focus"
          role="log"
          aria-label="Conversation with Ruvi"
          tabIndex={0}
        >
          <ChatMessages messages={messages} streaming={streaming} partial={partial} typingLabel="Ruvi is typing" />
          {building && (
            <div className="vo-chat-building" role="status">
              <Spinner /> Setting up your assistant…
            </div>
          )}
        </div>
        {error && (
          <p className="vo-chat-error" role="alert">
            {error}
          </p>
        )}
        <ChatComposer
          label="Your answer"
          placeholder="Type your answer…"
          locked={streaming || building}
          onSend={(text) => void send(text)}
        />
      </div>
    </div>
  );
}
