import type { NoticeKind, NoticeState } from "./notices";

function Lines({ kind, text }: { kind: NoticeKind; text: string }) {
  if (kind !== "typing-care") return <>{text}</>;
  return (
    <>
      <span class="interaction-notice__kind">键盘节奏关怀</span>
      <span class="interaction-notice__message">{text}</span>
      <span class="interaction-notice__hint">点击打开对话并回复</span>
    </>
  );
}

/** The two notices; one that has gone stays a moment, fading out, and takes no clicks. */
export function Notices({ notices, onClick }: { notices: NoticeState; onClick: () => void }) {
  const fading = notices.text ? null : notices.fadingBubble;
  return (
    <>
      {notices.petSwitchText ? (
        <div class="pet-switch-notice">{notices.petSwitchText}</div>
      ) : (
        notices.fadingSwitchText && <div class="pet-switch-notice is-leaving">{notices.fadingSwitchText}</div>
      )}
      {notices.text ? (
        <div
          class={`interaction-notice is-${notices.kind}${notices.clickable ? " is-clickable" : ""}`}
          role="status"
          onClick={onClick}
        >
          <Lines kind={notices.kind} text={notices.text} />
        </div>
      ) : (
        fading && (
          <div class={`interaction-notice is-${fading.kind} is-leaving`} aria-hidden="true">
            <Lines kind={fading.kind} text={fading.text} />
          </div>
        )
      )}
    </>
  );
}
