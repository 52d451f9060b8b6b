import type { NoticeState } from "./notices";

export function Notices({ notices, onClick }: { notices: NoticeState; onClick: () => void }) {
  return (
    <>
      {notices.petSwitchText && <div class="pet-switch-notice">{notices.petSwitchText}</div>}
      {notices.text && (
        <div
          class={`interaction-notice is-${notices.kind}${notices.clickable ? " is-clickable" : ""}`}
          role="status"
          onClick={onClick}
        >
          {notices.kind === "typing-care" ? (
            <>
              <span class="interaction-notice__kind">键盘节奏关怀</span>
              <span class="interaction-notice__message">{notices.text}</span>
              <span class="interaction-notice__hint">点击打开对话并回复</span>
            </>
          ) : (
            notices.text
          )}
        </div>
      )}
    </>
  );
}
