import { useEffect, useRef, useState } from "preact/hooks";

// A video the machine cannot decode (the event videos are H.264 in MP4) says why, instead of
// showing a player that never starts.
export const VIDEO_UNSUPPORTED_TEXT =
  "这段视频无法在本机播放：缺少 H.264 视频解码器（Debian 上由 gstreamer1.0-libav 提供）。";
export const VIDEO_FAILED_TEXT = "这段视频无法播放。";

const MEDIA_ERR_ABORTED = 1;
const MEDIA_ERR_DECODE = 3;
const MEDIA_ERR_SRC_NOT_SUPPORTED = 4;

/** The text for a video element's error, or "" when the load was only stopped. */
export function videoErrorText(code: number | undefined): string {
  if (code === MEDIA_ERR_ABORTED) return "";
  if (code === MEDIA_ERR_DECODE || code === MEDIA_ERR_SRC_NOT_SUPPORTED) return VIDEO_UNSUPPORTED_TEXT;
  return VIDEO_FAILED_TEXT;
}

/** A chat message's video with its controls, and a plain line when it cannot be played. */
export function ChatVideo({ src }: { src: string }) {
  const [failure, setFailure] = useState({ src: "", text: "" });
  const text = failure.src === src ? failure.text : "";
  const video = useRef<HTMLVideoElement>(null);
  // A video taken out of the page lets its player and buffers go at once, not at a later
  // collection of the element.
  useEffect(() => {
    const el = video.current;
    return () => {
      if (!el) return;
      el.pause();
      el.removeAttribute("src");
      el.load();
    };
  }, []);
  return (
    <>
      <video
        ref={video}
        src={src}
        controls
        playsInline
        preload="metadata"
        onError={(event) =>
          setFailure({ src, text: videoErrorText((event.currentTarget as HTMLVideoElement).error?.code) })
        }
      />
      {text && <small class="video-error">{text}</small>}
    </>
  );
}
