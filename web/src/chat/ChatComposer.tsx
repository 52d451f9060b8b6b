import type { ChatController } from "./chatController";
import { fileName } from "./chatModel";

/**
 * What the person sends: the attachment bar while a picture or a video is attached or
 * uploading, and the form with the attach button, the text (Enter sends) and send or stop.
 */
export function ChatComposer({ controller }: { controller: ChatController }) {
  const state = controller.state;
  const noPet = !controller.currentPet;

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Enter" || event.ctrlKey || event.shiftKey || event.altKey || event.metaKey) return;
    // Enter that confirms an input-method candidate belongs to the input method.
    if (event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    void controller.send();
  };

  return (
    <>
      {(state.uploading || state.attachment) && (
        <div class="attachment-bar">
          <span>
            {state.uploading
              ? "正在上传附件…"
              : `${state.attachment?.mediaType === "video" ? "视频" : "照片"}：${fileName(state.attachment?.name ?? "")}`}
          </span>
          {state.attachment && !state.uploading && (
            <button type="button" onClick={() => controller.removeAttachment()}>
              移除
            </button>
          )}
        </div>
      )}

      <form
        class="composer"
        onSubmit={(event) => {
          event.preventDefault();
          void controller.send();
        }}
      >
        <button
          type="button"
          class="attach"
          title="上传照片或视频"
          disabled={state.answering || state.uploading || noPet}
          onClick={() => void controller.pickAttachment()}
        >
          ＋
        </button>
        <textarea
          maxLength={200}
          placeholder="输入文字，或上传照片/视频"
          value={state.inputText}
          disabled={state.answering || noPet}
          onInput={(event) => controller.setInput((event.currentTarget as HTMLTextAreaElement).value)}
          onKeyDown={onKeyDown}
        />
        {state.answering ? (
          <button type="button" class="cancel" onClick={() => controller.stop()}>
            停止
          </button>
        ) : (
          <button
            type="submit"
            disabled={(state.inputText.trim() === "" && !state.attachment) || state.uploading || noPet}
          >
            发送
          </button>
        )}
      </form>
    </>
  );
}
