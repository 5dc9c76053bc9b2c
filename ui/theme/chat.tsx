import type { ReactNode } from "react";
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
