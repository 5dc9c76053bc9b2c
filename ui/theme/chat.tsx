import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { PrimaryButton } from "./buttons";
import { classNames } from "./classNames";
import { useEntrance } from "./motion";

export interface ChatBubbleProps {
  /** "assistant" is the guide, at the left; "user" sits at the right. */
  from: "assistant" | "user";
  children: ReactNode;
  label?: string;
}

export function ChatBubble({ from, children, label }: ChatBubbleProps) {
  const ref = useEntrance<HTMLDivElement>("bubbleRise");
  return (
    <div className={classNames("vo-chat-row", from === "user" ? "vo-chat-row-user" : "vo-chat-row-guide")}>
      <div
        ref={ref}
        aria-label={label}
        className={classNames("vo-chat-bubble", from === "user" ? "vo-chat-bubble-user" : "vo-chat-bubble-guide")}
      >
        {children}
      </div>
    </div>
  );
}

/** Three bobbing dots in a guide bubble, while a reply is on its way. */
export function TypingIndicator({ label = "Typing…" }: { label?: string }) {
  return (
    <ChatBubble from="assistant">
      <span className="vo-typing" role="status" aria-label={label}>
        {[0, 0.16, 0.32].map((delay) => (
          <span key={delay} className="vo-typing-dot vo-anim-typing" style={{ animationDelay: `${delay}s` }} />
        ))}
      </span>
    </ChatBubble>
  );
}

export interface ChatMessage {
  role: "assistant" | "user";
  content: string;
}

/** A conversation's bubbles, then the reply on its way: its text so far, or the typing dots. */
export function ChatMessages({
  messages,
  streaming,
  partial,
  typingLabel,
}: {
  messages: readonly ChatMessage[];
  streaming: boolean;
  partial: string;
  typingLabel: string;
}) {
  return (
    <>
      {messages.map((m, i) => (
        <ChatBubble key={i} from={m.role}>
          {m.content}
        </ChatBubble>
      ))}
      {streaming &&
        (partial ? <ChatBubble from="assistant">{partial}</ChatBubble> : <TypingIndicator label={typingLabel} />)}
    </>
  );
}

export interface ChatComposerProps {
  /** The field's accessible name. */
  label: string;
  placeholder: string;
  /** While a reply streams or a result is being built: no typing, no sending. */
  locked: boolean;
  onSend: (text: string) => void;
  autoFocus?: boolean;
}

/** The message field under a chat: grows with its text, Enter sends, Shift+Enter starts a new line. */
export function ChatComposer({ label, placeholder, locked, onSend, autoFocus }: ChatComposerProps) {
  const [input, setInput] = useState("");
  const field = useRef<HTMLTextAreaElement>(null);

  useLayoutEffect(() => {
    // Grow with the text up to the cap; the style sheet sets the cap.
    const el = field.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, 120)}px`;
  }, [input]);

  // Focus returns to the field once a reply has landed.
  useEffect(() => {
    if (!locked) field.current?.focus();
  }, [locked]);

  const submit = () => {
    if (!input.trim() || locked) return;
    const text = input;
    setInput("");
    onSend(text);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      submit();
    }
  };

  return (
    <div className="vo-chat-input">
      <textarea
        ref={field}
        className="vo-field vo-focus"
        rows={1}
        autoFocus={autoFocus}
        aria-label={label}
        placeholder={placeholder}
        value={input}
        disabled={locked}
        onChange={(e) => setInput(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <PrimaryButton className="vo-chat-send" aria-label="Send" disabled={locked || !input.trim()} onClick={submit}>
        ↑
      </PrimaryButton>
    </div>
  );
}
