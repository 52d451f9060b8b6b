import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ChatController } from "./chatController";
import { avatarLetter, type ChatEntry, formatChatTime, showTimeSeparator } from "./chatModel";
import { ChatVideo } from "./ChatVideo";
import { ChatPhoto } from "./ChatPhoto";

// How far from its end the list still counts as at its end (rounding of scroll positions).
const END_SLACK_PX = 4;
// The events by which a picture or a video gets its size, and with it the list its height.
const MEDIA_SIZE_EVENTS = ["load", "loadedmetadata", "resize"] as const;

/**
 * The conversation: its status line, the entries with their time separators, pictures,
 * videos and event videos. It scrolls to its end at each new scroll tick, and keeps the end in
 * view while media get their sizes unless the person has scrolled up to read.
 *
 * While the page is hidden (its window closed) the list holds no pictures or videos: their
 * decoded pixels and players are let go, and each media box keeps the size it had so the list
 * keeps its height. When the page is shown again they load again, and the list is back where it
 * was: at its end if it was left there, else at the same scroll position.
 */
export function ChatList({ controller }: { controller: ChatController }) {
  const list = useRef<HTMLElement>(null);

  // Whether the list was left at its end: a picture or a video that gets its size later then
  // keeps the end in view, as it would not once the person has scrolled up to read.
  const atEnd = useRef(true);
  // The scroll position last seen or set, to tell a scroll up from the list growing below.
  const lastTop = useRef(0);
  const scrollToEnd = () => {
    const el = list.current;
    if (!el) return;
    el.scrollTop = el.scrollHeight;
    atEnd.current = true;
    lastTop.current = el.scrollTop;
  };
  useEffect(() => {
    const el = list.current;
    if (!el) return;
    // A list that grows below keeps its place without a scroll event; a scroll up is the
    // person's, a scroll that reaches the end puts the list back at its end.
    const onScroll = () => {
      if (el.scrollHeight - el.clientHeight - el.scrollTop <= END_SLACK_PX) atEnd.current = true;
      else if (el.scrollTop < lastTop.current) atEnd.current = false;
      lastTop.current = el.scrollTop;
    };
    const onMediaSized = (event: Event) => {
      const target = event.target;
      if (!(target instanceof HTMLImageElement || target instanceof HTMLVideoElement)) return;
      // A box kept at its size while its media were let go has them back at their size.
      const box = target.closest<HTMLElement>(".message-media, .event-video-card");
      if (box) {
        box.style.minWidth = "";
        box.style.minHeight = "";
      }
      if (atEnd.current) scrollToEnd();
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    // These events do not bubble: they are caught on their way down.
    for (const type of MEDIA_SIZE_EVENTS) el.addEventListener(type, onMediaSized, true);
    return () => {
      el.removeEventListener("scroll", onScroll);
      for (const type of MEDIA_SIZE_EVENTS) el.removeEventListener(type, onMediaSized, true);
    };
  }, []);

  const [mediaShown, setMediaShown] = useState(() => document.visibilityState !== "hidden");
  // The scroll position when the media were let go, restored when they are shown again.
  const releasedTop = useRef<number | null>(null);
  useEffect(() => {
    const onVisibility = () => {
      const el = list.current;
      const hidden = document.visibilityState === "hidden";
      if (hidden && el) {
        // Each box keeps its size until its picture or video has its own again.
        for (const box of el.querySelectorAll<HTMLElement>(".message-media, .event-video-card")) {
          const rect = box.getBoundingClientRect();
          box.style.minWidth = `${rect.width}px`;
          box.style.minHeight = `${rect.height}px`;
        }
        releasedTop.current = el.scrollTop;
      }
      setMediaShown(!hidden);
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, []);
  useLayoutEffect(() => {
    const el = list.current;
    const top = releasedTop.current;
    if (!mediaShown || !el || top === null) return;
    releasedTop.current = null;
    if (atEnd.current) scrollToEnd();
    else {
      el.scrollTop = top;
      lastTop.current = el.scrollTop;
    }
  }, [mediaShown]);

  const state = controller.state;
  useEffect(scrollToEnd, [state.scrollTick]);

  const pet = controller.currentPet;
  const loading = state.loadingPets || state.loadingHistory;
  const error = state.errorText || state.attachmentError;
  const status = loading
    ? "正在同步手机端聊天记录…"
    : error
      ? error
      : state.entries.length === 0
        ? "这里会同步显示你在手机端和这只宠物的聊天。"
        : "";

  const avatar = (entry: ChatEntry) => {
    const isUser = entry.role === "user";
    const picture = isUser ? state.user.avatar : (pet?.avatar ?? "");
    const letter = isUser ? avatarLetter(state.user.nickname, "我") : avatarLetter(pet?.name, "宠");
    return (
      <span class="avatar">
        {picture ? <img src={picture} alt="" onError={() => controller.avatarFailed(entry.role)} /> : <b>{letter}</b>}
      </span>
    );
  };

  return (
    <section class="messages" ref={list}>
      {status && <div class={error && !loading ? "empty error" : "empty"}>{status}</div>}
      {state.entries.map((entry, index) => {
        const events = controller.evidenceOf(entry);
        return (
          <div class="message-entry" key={entry.id}>
            {showTimeSeparator(state.entries, index) && (
              <time class="message-time">{formatChatTime(entry.createdAt)}</time>
            )}
            <article class={`message is-${entry.role}${entry.failed ? " is-failed" : ""}`}>
              {avatar(entry)}
              <div class="bubble">
                {entry.text && <p>{entry.text}</p>}
                {entry.mediaUrl && (
                  <div class={`message-media is-${entry.mediaType}`}>
                    {mediaShown && entry.mediaType === "image" && <ChatPhoto src={entry.mediaUrl} />}
                    {mediaShown && entry.mediaType === "video" && <ChatVideo src={entry.mediaUrl} />}
                  </div>
                )}
                {events.length > 0 && (
                  <div class="event-videos">
                    {events.map((event, n) => (
                      <div class="event-video-card" key={event.eventId ?? n}>
                        {event.localUrl ? (
                          mediaShown && <ChatVideo src={event.localUrl} />
                        ) : (
                          <button
                            type="button"
                            disabled={event.loading}
                            onClick={() => void controller.playEvidence(event)}
                          >
                            {event.loading ? "正在加载视频…" : "播放审核视频"}
                          </button>
                        )}
                        {event.error && <small>{event.error}</small>}
                      </div>
                    ))}
                  </div>
                )}
              </div>
            </article>
          </div>
        );
      })}
    </section>
  );
}
