import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { ChatVideo, VIDEO_FAILED_TEXT, VIDEO_UNSUPPORTED_TEXT } from "../../src/chat/ChatVideo";

let host: HTMLElement;

function mount(src: string) {
  act(() => render(<ChatVideo src={src} />, host));
}

/** The element reports an error of this code, as the player does when a load fails. */
function fail(code: number) {
  const video = host.querySelector("video")!;
  Object.defineProperty(video, "error", { configurable: true, value: { code } });
  act(() => {
    video.dispatchEvent(new Event("error"));
  });
}

const message = () => host.querySelector(".video-error")?.textContent ?? null;

afterEach(() => {
  render(null, host);
  host.remove();
});

describe("chat video", () => {
  it.each([
    [4, VIDEO_UNSUPPORTED_TEXT],
    [3, VIDEO_UNSUPPORTED_TEXT],
    [2, VIDEO_FAILED_TEXT],
    [1, null],
  ])("an error of code %i shows %s", (code, text) => {
    host = document.body.appendChild(document.createElement("div"));
    mount("data:video/mp4;base64,AAAA");
    expect(message()).toBeNull();
    fail(code);
    expect(message()).toBe(text);
    expect(host.querySelector("video")?.getAttribute("src")).toBe("data:video/mp4;base64,AAAA");
  });

  it("a new source clears the message of the one that failed", () => {
    host = document.body.appendChild(document.createElement("div"));
    mount("data:video/mp4;base64,AAAA");
    fail(4);
    mount("data:video/mp4;base64,BBBB");
    expect(message()).toBeNull();
  });
});
