import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import liveHtml from "../../live.html?raw";
import type { LiveCamera } from "../../src/framework/commands";
import { CAMERA_POLL_MS, SNAPSHOT_REFRESH_MS, startLivePage } from "../../src/live/livePage";

const camera = (cameraId: string, online = true, snapshotUrl = `https://m/${cameraId}.jpg`) => ({
  cameraId,
  cameraName: `cam ${cameraId}`,
  online,
  snapshotUrl,
});
const playbackOf = (id: string) => ({ hlsUrl: `https://m/${id}.m3u8`, snapshotUrl: `https://m/p-${id}.jpg` });

// The native side: each command answers from a function the test sets, which may hold the
// answer back (a promise the test settles later).
type Handler = (args: Record<string, unknown>) => unknown;
let handlers: Record<string, Handler>;
let calls: { cmd: string; args: Record<string, unknown> }[];
let playResult: () => Promise<void>;
let stop: (() => void) | undefined;

function deferred<T>() {
  let resolve!: (v: T) => void, reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const status = () => $("status").textContent;
const panel = () =>
  $("empty").hidden
    ? null
    : [
        $("empty").querySelector("strong")!.textContent,
        $("empty").querySelector("span")!.textContent,
        !$("retry").hidden,
      ];
const mode = () =>
  !$("empty").hidden ? "message" : !$("player").hidden ? "stream" : !$("snapshot").hidden ? "snapshot" : "none";
const buttons = () =>
  [...$("cameras").querySelectorAll("button")].map((b) => [
    b.className,
    b.querySelector("span")!.textContent,
    b.querySelector("small")!.textContent,
  ]);
const count = (cmd: string) => calls.filter((c) => c.cmd === cmd).length;
const flush = () => vi.advanceTimersByTimeAsync(0);

function start(cameras: LiveCamera[] | Handler) {
  if (typeof cameras === "function") handlers.list_live_cameras = cameras;
  else handlers.list_live_cameras = () => cameras;
  stop = startLivePage(document);
  return flush();
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  const doc = new DOMParser().parseFromString(liveHtml, "text/html");
  document.body.innerHTML = doc.body.innerHTML;
  calls = [];
  handlers = { get_live_camera_playback: (args) => playbackOf(String(args.cameraId)) };
  window.__quilletFakeTransport = {
    call(cmd, args) {
      calls.push({ cmd, args: args as Record<string, unknown> });
      const handler = handlers[cmd];
      if (!handler) return Promise.reject(`unknown command ${cmd}`);
      try {
        return Promise.resolve(handler(args as Record<string, unknown>));
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
  playResult = () => Promise.resolve();
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => playResult());
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
});

afterEach(() => {
  stop?.();
  stop = undefined;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("live page", () => {
  it("plays the first online camera muted and lists every camera as text", async () => {
    await start([camera("a", false), { ...camera("b"), cameraName: "<b>客厅</b>" }]);
    expect(calls.map((c) => c.cmd)).toEqual(["list_live_cameras", "get_live_camera_playback"]);
    expect(calls[1].args).toEqual({ cameraId: "b" });
    expect(buttons()).toEqual([
      ["", "cam a", "离线"],
      ["active", "<b>客厅</b>", "在线"],
    ]);
    expect($("cameras").querySelector("b")).toBeNull();
    const player = $<HTMLVideoElement>("player");
    expect([mode(), player.getAttribute("src"), player.muted]).toEqual(["stream", "https://m/b.m3u8", true]);
    expect($<HTMLImageElement>("snapshot").getAttribute("src")).toBe("https://m/p-b.jpg");
    expect(status()).toBe("<b>客厅</b> · 实时画面");
  });

  it("falls back to the list entry's snapshot, refreshed every 1200 ms", async () => {
    handlers.get_live_camera_playback = () => {
      throw "播放服务返回：404";
    };
    await start([camera("a", true, "https://m/a.jpg?size=l")]);
    const src = () => $<HTMLImageElement>("snapshot").getAttribute("src");
    expect([mode(), status(), src()]).toEqual(["snapshot", "cam a · 实时画面", "https://m/a.jpg?size=l&t=1000000"]);
    await vi.advanceTimersByTimeAsync(SNAPSHOT_REFRESH_MS - 1);
    expect(src()).toBe("https://m/a.jpg?size=l&t=1000000");
    await vi.advanceTimersByTimeAsync(1);
    expect(src()).toBe(`https://m/a.jpg?size=l&t=${1_000_000 + SNAPSHOT_REFRESH_MS}`);
    // A stream that cannot start playing falls back the same way; "?" is added when missing.
    handlers.get_live_camera_playback = (args) => playbackOf(String(args.cameraId));
    playResult = () => Promise.reject(new DOMException("unsupported", "NotSupportedError"));
    handlers.list_live_cameras = () => [camera("b", true, "https://m/b.jpg")];
    $("refresh").click();
    await flush();
    expect([mode(), src()]).toEqual(["snapshot", `https://m/b.jpg?t=${Date.now()}`]);
    // One refresh at a time: after the switch only b's timer runs.
    await vi.advanceTimersByTimeAsync(SNAPSHOT_REFRESH_MS * 3);
    expect(src()).toMatch(/^https:\/\/m\/b\.jpg\?t=\d+$/);
    expect(vi.getTimerCount()).toBe(2); // the poll and one snapshot refresh
  });

  it("switches to the snapshot when the playing stream reports an error", async () => {
    await start([camera("a")]);
    expect(mode()).toBe("stream");
    $("player").dispatchEvent(new Event("error"));
    expect([mode(), $<HTMLImageElement>("snapshot").getAttribute("src")]).toEqual([
      "snapshot",
      "https://m/a.jpg?t=1000000",
    ]);
  });

  it("re-reads the list every 15000 ms and keeps what is shown while a stream plays", async () => {
    await start([camera("a"), camera("b")]);
    expect(count("list_live_cameras")).toBe(1);
    handlers.list_live_cameras = () => [camera("b"), camera("a", false)];
    await vi.advanceTimersByTimeAsync(CAMERA_POLL_MS - 1);
    expect(count("list_live_cameras")).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(count("list_live_cameras")).toBe(2);
    // The shown camera went offline: the stream goes on, its button says so.
    expect([mode(), count("get_live_camera_playback")]).toEqual(["stream", 1]);
    expect(buttons()).toEqual([
      ["", "cam b", "在线"],
      ["active", "cam a", "离线"],
    ]);
    await vi.advanceTimersByTimeAsync(CAMERA_POLL_MS);
    expect(count("list_live_cameras")).toBe(3);
  });

  it("chooses a camera after a list change: the selected one, else the first online, else the first", async () => {
    const cases: [LiveCamera[], string, string][] = [
      [[camera("x"), camera("a")], "a", "stream"],
      [[camera("x", false), camera("y")], "y", "stream"],
      [[camera("x", false), camera("y", false)], "x", "message"],
    ];
    for (const [list, chosen, shown] of cases) {
      stop?.();
      await start([camera("a")]);
      // A failed poll leaves the panel showing, so the next poll chooses again.
      handlers.list_live_cameras = () => {
        throw "无法连接视频服务";
      };
      await vi.advanceTimersByTimeAsync(CAMERA_POLL_MS);
      expect([status(), panel()]).toEqual(["登录已失效", ["请重新扫码登录", "无法连接视频服务", false]]);
      handlers.list_live_cameras = () => list;
      await vi.advanceTimersByTimeAsync(CAMERA_POLL_MS);
      expect([$("cameras").querySelector(".active span")?.textContent, mode()]).toEqual([`cam ${chosen}`, shown]);
    }
    expect(panel()).toEqual(["摄像头当前离线", "请检查设备网络或推流状态", true]);
    expect(status()).toBe("摄像头离线");
  });

  it("an empty list clears the selection and offers the retry", async () => {
    await start([camera("a")]);
    handlers.list_live_cameras = () => [];
    await vi.advanceTimersByTimeAsync(CAMERA_POLL_MS);
    expect([status(), panel(), buttons()]).toEqual([
      "暂无摄像头",
      ["还没有接入摄像头", "请先在 Quillet App 中添加摄像头", true],
      [],
    ]);
    handlers.list_live_cameras = () => [camera("b")];
    $("retry").click(); // nothing selected: a full refresh
    await flush();
    expect([mode(), status()]).toEqual(["stream", "cam b · 实时画面"]);
  });

  it("shows only the latest selection's answer", async () => {
    const answers: Record<string, ReturnType<typeof deferred>> = {};
    handlers.get_live_camera_playback = (args) => (answers[String(args.cameraId)] = deferred()).promise;
    await start([camera("a"), camera("b")]);
    expect(status()).toBe("正在连接 cam a");
    ($("cameras").querySelectorAll("button")[1] as HTMLButtonElement).click();
    await flush();
    answers.b.resolve(playbackOf("b"));
    await flush();
    answers.a.resolve(playbackOf("a"));
    await flush();
    expect([$("player").getAttribute("src"), status()]).toEqual(["https://m/b.m3u8", "cam b · 实时画面"]);
    // A's late failure changes nothing either; clicking the selected camera fetches again.
    ($("cameras").querySelectorAll("button")[1] as HTMLButtonElement).click();
    await flush();
    answers.b.reject("无法连接视频服务");
    await flush();
    expect(mode()).toBe("snapshot");
    expect(count("get_live_camera_playback")).toBe(3);
  });

  it("retries a full refresh once, 1200 ms after the first sign-in failure", async () => {
    let failures = ["视频服务暂时无法验证登录，请稍后重试", "请先扫码登录", "请先扫码登录"];
    await start(() => {
      throw failures.shift() ?? "服务器错误";
    });
    expect([status(), panel()]).toEqual([
      "服务不可用",
      ["无法获取摄像头", "视频服务暂时无法验证登录，请稍后重试", true],
    ]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(count("list_live_cameras")).toBe(1); // another text schedules nothing
    $("refresh").click();
    await flush();
    expect(panel()?.[1]).toBe("请先扫码登录");
    await vi.advanceTimersByTimeAsync(1199);
    expect(count("list_live_cameras")).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(count("list_live_cameras")).toBe(3);
    await vi.advanceTimersByTimeAsync(5000);
    expect(count("list_live_cameras")).toBe(3); // at most once in the page's life
    failures = [];
    handlers.list_live_cameras = () => [camera("a")];
    $("refresh").click();
    await flush();
    expect(mode()).toBe("stream");
  });

  it("shows the fallback when the markup is incomplete", () => {
    document.getElementById("snapshot")!.remove();
    expect(() => startLivePage(document)).toThrow("live window markup is incomplete");
    expect(document.querySelector("main.boot-fallback")?.textContent).toBe(
      "页面加载异常看看宠物窗口缺少必要节点，请重新安装桌宠。",
    );
    expect(calls).toEqual([]);
  });

  it("does no work while hidden and starts afresh each time it is shown", async () => {
    let visibility: DocumentVisibilityState = "hidden";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    const show = async (state: DocumentVisibilityState) => {
      visibility = state;
      document.dispatchEvent(new Event("visibilitychange"));
      await flush();
    };
    handlers.get_live_camera_playback = () => {
      throw "x";
    };
    await start([camera("a"), camera("b")]);
    await vi.advanceTimersByTimeAsync(CAMERA_POLL_MS * 4);
    expect([calls, vi.getTimerCount()]).toEqual([[], 0]);

    await show("visible");
    expect([mode(), count("list_live_cameras")]).toEqual(["snapshot", 1]);
    ($("cameras").querySelectorAll("button")[1] as HTMLButtonElement).click();
    await flush();
    await show("hidden");
    expect([vi.getTimerCount(), $("player").hasAttribute("src"), mode()]).toEqual([0, false, "message"]);
    const before = calls.length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls.length).toBe(before);

    // An answer that arrives after the page was hidden starts nothing.
    const playback = deferred();
    handlers.get_live_camera_playback = () => playback.promise;
    await show("visible");
    expect([status(), count("list_live_cameras")]).toEqual(["正在连接 cam b", 2]);
    await show("hidden");
    playback.resolve(playbackOf("b"));
    await flush();
    expect([mode(), $("player").hasAttribute("src"), vi.getTimerCount()]).toEqual(["message", false, 0]);

    // Shown again, the list is read anew and the person's camera plays.
    handlers.get_live_camera_playback = (args) => playbackOf(String(args.cameraId));
    await show("visible");
    expect([mode(), $("player").getAttribute("src"), count("list_live_cameras")]).toEqual([
      "stream",
      "https://m/b.m3u8",
      3,
    ]);
    await vi.advanceTimersByTimeAsync(CAMERA_POLL_MS);
    expect(count("list_live_cameras")).toBe(4);
  });

  it("leaving the page stops both timers and drops the stream", async () => {
    handlers.get_live_camera_playback = () => {
      throw "x";
    };
    await start([camera("a")]);
    stop!();
    stop = undefined;
    expect(vi.getTimerCount()).toBe(0);
    expect($("player").hasAttribute("src")).toBe(false);
  });
});
