import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ChatApp } from "../../src/chat/ChatApp";
import { ChatController, type ChatEnvironment } from "../../src/chat/chatController";
import { avatarLetter, formatChatTime, showTimeSeparator, type ChatEntry } from "../../src/chat/chatModel";
import { UPDATE_ACTIVITY_KEY } from "../../src/pageStorage";
import { createUpdateActivity } from "../../src/updateActivity";

type Handler = (args: Record<string, unknown>) => unknown;

/** A native side for the chat page: command handlers, events and the stored pet. */
function fakeEnvironment(handlers: Record<string, Handler> = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  let stored = "";
  const table: Record<string, Handler> = {
    current_desktop_user: () => ({ nickname: "小林", avatar: "" }),
    list_pet_conversations: () => [
      { id: "c1", name: "团子", petIdentityId: "p1", avatar: "" },
      { id: "c2", name: "年糕", petIdentityId: "p2", avatar: "" },
    ],
    load_pet_conversation: () => [],
    start_pet_ai: () => null,
    cancel_pet_ai: () => null,
    ...handlers,
  };
  const on = (event: string, handler: (payload: unknown) => void) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event)!.add(handler);
    return () => void listeners.get(event)!.delete(handler);
  };
  const env: ChatEnvironment = {
    invoke: (async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      const handler = table[cmd];
      if (!handler) throw `unknown command ${cmd}`;
      return handler(args);
    }) as ChatEnvironment["invoke"],
    listen: ((event: string, handler: (payload: unknown) => void) =>
      on(event, handler)) as unknown as ChatEnvironment["listen"],
    openDialog: async () => (table.dialog ? (table.dialog({}) as string | null) : null),
    onFocusChanged: (handler) => on("focus", (focused) => handler(focused as boolean)),
    readStoredPet: () => stored,
    now: () => 1700000000000,
    random: () => 0.25,
    createActivity: createUpdateActivity,
  };
  return {
    env,
    calls,
    store: (value: string) => (stored = value),
    emit: (event: string, payload: unknown = null) => listeners.get(event)?.forEach((h) => h(payload)),
    table,
  };
}

async function flush() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

async function mounted(handlers: Record<string, Handler> = {}, stored = "") {
  const fake = fakeEnvironment(handlers);
  fake.store(stored);
  const chat = new ChatController(fake.env);
  await chat.mount();
  return { ...fake, chat };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("pet list", () => {
  it.each([
    [
      "",
      [
        { id: "a", petIdentityId: "x" },
        { id: "b", petIdentityId: "" },
      ],
      "b",
    ],
    [
      "p2",
      [
        { id: "c1", petIdentityId: "p1" },
        { id: "c2", petIdentityId: "p2" },
      ],
      "c2",
    ],
    [
      "c2",
      [
        { id: "c1", petIdentityId: "p1" },
        { id: "c2", petIdentityId: "p2" },
      ],
      "c2",
    ],
    [
      "gone",
      [
        { id: "c1", petIdentityId: "p1" },
        { id: "c2", petIdentityId: "p2" },
      ],
      "c1",
    ],
  ])("stored %j chooses its pet", async (stored, pets, chosen) => {
    const { chat, calls } = await mounted({ list_pet_conversations: () => pets }, stored);
    expect(chat.state.currentPetId).toBe(chosen);
    expect(calls.filter((c) => c.cmd === "load_pet_conversation").map((c) => c.args)).toEqual([
      { conversationId: chosen },
    ]);
  });

  it("shows the no-pet text and a failing reload keeps what was shown", async () => {
    const { chat, table } = await mounted({ list_pet_conversations: () => [] });
    expect(chat.state.errorText).toBe("还没有可对话的宠物");
    expect(chat.currentPet).toBeUndefined();

    table.list_pet_conversations = () => [{ id: "c1", name: "团子", petIdentityId: "", avatar: "" }];
    table.load_pet_conversation = () => [{ id: "m1", role: "user", text: "hi", createdAt: 1 }];
    await chat.loadPets();
    table.list_pet_conversations = () => {
      throw "请先扫码登录";
    };
    await chat.loadPets();
    expect(chat.state.errorText).toBe("请先扫码登录");
    expect(chat.state.entries.map((e) => e.id)).toEqual(["m1"]);
    expect(chat.state.loadingPets).toBe(false);
  });

  it("replaces remote avatars through prepare_event_image and empties failed ones", async () => {
    const { chat, calls } = await mounted({
      current_desktop_user: () => ({ nickname: "", avatar: "https://ai.example/u.png" }),
      list_pet_conversations: () => [
        { id: "c1", name: "团子", petIdentityId: "", avatar: "https://media.example/p.png" },
        { id: "c2", name: "年糕", petIdentityId: "", avatar: "data:image/png;base64,AA" },
      ],
      prepare_event_image: ({ url }) => {
        if (url === "https://ai.example/u.png") throw "证据图片来源不受信任";
        return "data:image/png;base64,UA";
      },
    });
    await flush();
    expect(calls.filter((c) => c.cmd === "prepare_event_image").map((c) => c.args.url)).toEqual([
      "https://ai.example/u.png",
      "https://media.example/p.png",
    ]);
    expect(chat.state.user.avatar).toBe("");
    expect(chat.state.pets.map((p) => p.avatar)).toEqual(["data:image/png;base64,UA", "data:image/png;base64,AA"]);
  });

  it("reloads the user and the pets on focus gain and on refresh, but not while answering", async () => {
    const { chat, calls, emit } = await mounted();
    const count = (cmd: string) => calls.filter((c) => c.cmd === cmd).length;
    emit("focus", true);
    emit("focus", false);
    emit("pet-chat-refresh");
    await flush();
    expect([count("list_pet_conversations"), count("current_desktop_user")]).toEqual([3, 3]);
    chat.setInput("在吗");
    await chat.send();
    emit("focus", true);
    emit("pet-chat-refresh");
    expect([count("list_pet_conversations"), count("current_desktop_user")]).toEqual([3, 3]);
  });

  it("a sign-in after mount brings the user's avatar with the next reload, prepared once", async () => {
    const { chat, calls, emit, table } = await mounted({
      current_desktop_user: () => {
        throw "请先扫码登录";
      },
      prepare_event_image: ({ url }) => `data:image/png;base64,${url === "https://m/u.png" ? "VQ" : "Vg"}`,
    });
    expect(chat.state.user).toEqual({ nickname: "", avatar: "" });
    table.current_desktop_user = () => ({ nickname: "小林", avatar: "https://m/u.png" });
    emit("pet-chat-refresh");
    await flush();
    expect(chat.state.user).toEqual({ nickname: "小林", avatar: "data:image/png;base64,VQ" });
    emit("focus", true);
    await flush();
    const prepared = () => calls.filter((c) => c.cmd === "prepare_event_image").map((c) => c.args.url);
    expect(prepared()).toEqual(["https://m/u.png"]);
    expect(chat.state.user.avatar).toBe("data:image/png;base64,VQ");
    // A new picture replaces it; a failing read keeps what is shown.
    table.current_desktop_user = () => ({ nickname: "小林", avatar: "https://m/v.png" });
    emit("focus", true);
    await flush();
    expect(chat.state.user.avatar).toBe("data:image/png;base64,Vg");
    table.current_desktop_user = () => {
      throw "无法连接 AI 服务";
    };
    emit("focus", true);
    await flush();
    expect(chat.state.user).toEqual({ nickname: "小林", avatar: "data:image/png;base64,Vg" });
  });

  it("shows only the history of the pet chosen when it arrives", async () => {
    const pending = new Map<string, (entries: ChatEntry[]) => void>();
    const { chat, table } = await mounted({
      list_pet_conversations: () => [
        { id: "c1", name: "团子", petIdentityId: "", avatar: "" },
        { id: "c2", name: "年糕", petIdentityId: "", avatar: "" },
        { id: "c3", name: "小黑", petIdentityId: "", avatar: "" },
      ],
    });
    table.load_pet_conversation = ({ conversationId }) =>
      new Promise((resolve) => pending.set(conversationId as string, resolve));
    const history = (id: string) => [{ id: `${id}-m`, role: "assistant", text: id }];
    chat.choosePet("c2");
    chat.choosePet("c3");
    await flush();
    pending.get("c3")!(history("c3"));
    await flush();
    expect(chat.state.loadingHistory).toBe(false);
    pending.get("c2")!(history("c2"));
    await flush();
    expect(chat.state.entries.map((e) => e.text)).toEqual(["c3"]);
    // Held back the other way round: the late answer of the earlier pet changes nothing either.
    chat.choosePet("c2");
    chat.choosePet("c1");
    await flush();
    pending.get("c2")!(history("c2"));
    await flush();
    expect([chat.state.entries.map((e) => e.text), chat.state.loadingHistory]).toEqual([["c3"], true]);
    pending.get("c1")!(history("c1"));
    await flush();
    expect([chat.state.entries.map((e) => e.text), chat.state.loadingHistory]).toEqual([["c1"], false]);
  });
});

describe("answers", () => {
  async function asking(text = "你好") {
    const fake = await mounted();
    fake.chat.setInput(`  ${text}  `);
    await fake.chat.send();
    const answer = () => fake.chat.state.entries[fake.chat.state.entries.length - 1];
    return { ...fake, answer, requestId: "desktop-chat-1700000000000-0.25" };
  }

  it("sends the trimmed question and streams the answer of its own request only", async () => {
    const { chat, calls, emit, answer, requestId } = await asking();
    expect(calls.find((c) => c.cmd === "start_pet_ai")!.args).toEqual({
      requestId,
      question: "你好",
      conversationId: "c1",
      desktopContext: "",
      mediaUrl: "",
      mediaType: "",
    });
    expect(chat.state.entries.map((e) => [e.id, e.role, e.text])).toEqual([
      ["user-1700000000000", "user", "你好"],
      ["user-1700000000000-answer", "assistant", "正在回复…"],
    ]);
    expect(chat.state.inputText).toBe("");
    emit("ai-chat-delta", { requestId: "other", delta: "x" });
    expect(answer().text).toBe("正在回复…");
    emit("ai-chat-delta", { requestId, delta: "喵" });
    emit("ai-chat-delta", { requestId, delta: "～" });
    expect(answer().text).toBe("喵～");
    emit("ai-chat-evidence", { requestId, evidence: { events: [{ eventId: "e1", videoUrl: "v" }] } });
    expect(answer().text).toBe("");
    emit("ai-chat-delta", { requestId, delta: "看" });
    expect(answer().text).toBe("看");
    expect(chat.evidenceOf(answer())).toHaveLength(1);
    emit("ai-chat-done", { requestId });
    expect(answer().pending).toBe(false);
    expect(chat.state.answering).toBe(false);
  });

  it("keeps the last 30 entries when an answer completes", async () => {
    const history = Array.from({ length: 38 }, (_, i): ChatEntry => ({ id: `m${i}`, role: "user", text: "t" }));
    const fake = await mounted({ load_pet_conversation: () => history });
    fake.chat.setInput("q");
    await fake.chat.send();
    expect(fake.chat.state.entries).toHaveLength(40);
    fake.emit("ai-chat-done", { requestId: fake.chat.state.activeRequestId });
    expect(fake.chat.state.entries).toHaveLength(30);
    expect(fake.chat.state.entries[0].id).toBe("m10");
  });

  it.each([
    ["stop before any text", [], "stop", "已取消这次回答。", false],
    ["stop after text", ["喵"], "stop", "喵\n\n已停止继续生成。", false],
    ["error before any text", [], "error", "连接中断，请稍后重试。", true],
    ["error after text", ["喵"], "error", "喵\n\n连接中断，请稍后重试。", true],
  ])("%s", async (_name, deltas, end, text, failed) => {
    const { chat, emit, answer, requestId, calls } = await asking();
    for (const delta of deltas) emit("ai-chat-delta", { requestId, delta });
    const scrolled = chat.state.scrollTick;
    if (end === "stop") chat.stop();
    else emit("ai-chat-error", { requestId, error: "HTTP 500" });
    expect(chat.state.scrollTick).toBeGreaterThan(scrolled);
    expect(answer()).toMatchObject({ text, pending: false });
    expect(!!answer().failed).toBe(failed);
    expect(chat.state.answering).toBe(false);
    expect(calls.some((c) => c.cmd === "cancel_pet_ai")).toBe(end === "stop");
    emit("ai-chat-delta", { requestId, delta: "late" });
    expect(answer().text).toBe(text);
  });

  it("reports the chat as busy while answering", async () => {
    const busy = () => Object.keys(JSON.parse(localStorage.getItem(UPDATE_ACTIVITY_KEY) ?? "{}"));
    const { chat, emit } = await asking();
    expect(busy()).toEqual(["desktop-chat"]);
    emit("ai-chat-done", { requestId: chat.state.activeRequestId });
    expect(busy()).toEqual([]);
  });
});

describe("attachments and evidence", () => {
  it("uploads the picked file, sends it without text and keeps it when sending fails", async () => {
    let fails = true;
    const { chat, calls } = await mounted({
      dialog: () => "/home/me/猫.PNG",
      upload_chat_media: ({ path }) => ({ url: `https://ai.example/u/${path}`, mediaType: "image", name: "猫.PNG" }),
      start_pet_ai: () => {
        if (fails) throw "请先扫码登录";
        return null;
      },
    });
    await chat.pickAttachment();
    expect(chat.state.attachment?.name).toBe("猫.PNG");
    await chat.send();
    const start = calls.find((c) => c.cmd === "start_pet_ai")!;
    expect(start.args).toMatchObject({
      question: "",
      mediaType: "image",
      mediaUrl: "https://ai.example/u//home/me/猫.PNG",
    });
    expect(chat.state.entries.at(-1)!.text).toBe("连接中断，请稍后重试。");
    expect(chat.state.attachment).not.toBeNull();
    fails = false;
    await chat.send();
    expect(chat.state.attachment).toBeNull();
  });

  it("a refused file's text stays through reloads until the next attachment or send", async () => {
    const { chat, emit, table } = await mounted({
      dialog: () => "/home/me/notes.txt",
      upload_chat_media: () => {
        throw "不支持的照片或视频格式";
      },
    });
    await chat.pickAttachment();
    emit("focus", true);
    await flush();
    expect([chat.state.loadingPets, chat.state.errorText, chat.state.attachmentError]).toEqual([
      false,
      "",
      "不支持的照片或视频格式",
    ]);
    chat.setInput("在吗");
    await chat.send();
    expect(chat.state.attachmentError).toBe("");
    emit("ai-chat-done", { requestId: chat.state.activeRequestId });
    await chat.pickAttachment();
    table.dialog = () => null;
    await chat.pickAttachment();
    expect(chat.state.attachmentError).toBe("");
  });

  it("an upload failure shows its text and keeps the earlier attachment", async () => {
    const fake = await mounted({
      dialog: () => "/tmp/a.mp4",
      upload_chat_media: () => ({ url: "u", mediaType: "video", name: "a.mp4" }),
    });
    await fake.chat.pickAttachment();
    fake.table.upload_chat_media = () => {
      throw "视频不能超过 100MB";
    };
    await fake.chat.pickAttachment();
    expect(fake.chat.state.attachmentError).toBe("视频不能超过 100MB");
    expect(fake.chat.state.attachment?.name).toBe("a.mp4");
    fake.table.dialog = () => null;
    await fake.chat.pickAttachment();
    expect(fake.calls.filter((c) => c.cmd === "upload_chat_media")).toHaveLength(2);
  });

  it("plays an evidence video from its data address, and can retry after a failure", async () => {
    let fail = true;
    const { chat } = await mounted({
      prepare_event_video: () => {
        if (fail) throw "视频服务返回 HTTP 404 Not Found";
        return "AAAA";
      },
    });
    const event = { eventId: "e1", videoUrl: "https://media.example/v.mp4" };
    await chat.playEvidence(event);
    expect(event).toMatchObject({ loading: false, error: "视频加载失败，请稍后重试。" });
    fail = false;
    await chat.playEvidence(event);
    expect(event).toMatchObject({ loading: false, error: "", localUrl: "data:video/mp4;base64,AAAA" });
  });
});

describe("time lines and letters", () => {
  const at = (h: number, m: number, day = 16) => new Date(2026, 11, day, h, m).getTime();

  it("shows a time line after a gap of five minutes", () => {
    const entries = (times: unknown[]) =>
      times.map((createdAt, i): ChatEntry => ({ id: `${i}`, role: "user", text: "", createdAt }));
    const shown = (times: unknown[]) => times.map((_, i) => showTimeSeparator(entries(times), i));
    expect(shown([at(10, 0), at(10, 4)])).toEqual([true, false]);
    expect(shown([at(10, 0), at(10, 5)])).toEqual([true, true]);
    expect(shown([0, at(10, 0), undefined, "x"])).toEqual([false, true, false, false]);
  });

  it("formats today, yesterday and earlier days", () => {
    const now = new Date(2026, 11, 16, 12, 0);
    expect(formatChatTime(at(9, 5), now)).toBe("09:05");
    expect(formatChatTime(at(23, 59, 15), now)).toBe("昨天 23:59");
    expect(formatChatTime(new Date(2025, 2, 7, 9, 5).getTime(), now)).toBe("3月7日 09:05");
  });

  it("takes the first code point of a name", () => {
    expect(avatarLetter("😺咪咪", "宠")).toBe("😺");
    expect(avatarLetter("", "我")).toBe("我");
  });
});

describe("page", () => {
  let root: HTMLElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
  });
  afterEach(() => {
    act(() => render(null, root));
    root.remove();
  });

  async function page(handlers: Record<string, Handler> = {}) {
    const fake = fakeEnvironment(handlers);
    act(() => render(<ChatApp env={fake.env} />, root));
    await flush();
    const field = root.querySelector("textarea")!;
    const type = async (text: string) => {
      field.value = text;
      field.dispatchEvent(new Event("input", { bubbles: true }));
      await flush();
    };
    const key = async (init: KeyboardEventInit) => {
      const event = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true, ...init });
      field.dispatchEvent(event);
      await flush();
      return event;
    };
    const started = () => fake.calls.filter((c) => c.cmd === "start_pet_ai").length;
    return { ...fake, field, type, key, started };
  }

  it("Enter sends; Shift+Enter, a blank text and an input-method Enter do not", async () => {
    const p = await page();
    expect((await p.key({})).defaultPrevented).toBe(true);
    await p.type("晚饭吃什么");
    expect((await p.key({ shiftKey: true })).defaultPrevented).toBe(false);
    await p.key({ isComposing: true });
    await p.key({ keyCode: 229 });
    expect(p.started()).toBe(0);
    await p.key({});
    expect(p.started()).toBe(1);
    expect(root.querySelector("button.cancel")?.textContent).toBe("停止");
  });

  it("an answer that broke off shows the failure text once, and a refused file's text stays", async () => {
    const p = await page({
      dialog: () => "/tmp/a.txt",
      upload_chat_media: () => Promise.reject("不支持的照片或视频格式"),
    });
    await p.type("在吗");
    await p.key({});
    const requestId = p.calls.find((c) => c.cmd === "start_pet_ai")!.args.requestId;
    act(() => p.emit("ai-chat-delta", { requestId, delta: "喵" }));
    act(() => p.emit("ai-chat-error", { requestId, error: "AI 连接意外中断，可重试继续提问" }));
    await flush();
    const bubble = root.querySelector(".message-entry:last-child .message.is-failed .bubble")!;
    expect(bubble.textContent).toBe("喵\n\n连接中断，请稍后重试。");

    act(() => (root.querySelector("button.attach") as HTMLButtonElement).click());
    await flush();
    act(() => p.emit("focus", true));
    await flush();
    expect(root.querySelector(".messages .empty.error")?.textContent).toBe("不支持的照片或视频格式");
  });

  it("keeps the end in view while a picture or a video gets its size, unless scrolled up", async () => {
    await page({
      load_pet_conversation: () => [
        { id: "m1", role: "user", text: "", mediaUrl: "https://m/a.png", mediaType: "image" },
        { id: "m2", role: "user", text: "", mediaUrl: "https://m/b.mp4", mediaType: "video" },
      ],
    });
    // A list 300 px tall whose content grows as its media get their sizes.
    const list = root.querySelector(".messages") as HTMLElement;
    let height = 300;
    let top = 0;
    Object.defineProperty(list, "clientHeight", { configurable: true, get: () => 300 });
    Object.defineProperty(list, "scrollHeight", { configurable: true, get: () => height });
    Object.defineProperty(list, "scrollTop", {
      configurable: true,
      get: () => top,
      set: (value: number) => (top = Math.max(0, Math.min(value, height - 300))),
    });
    const grow = (selector: string, type: string, by: number) => {
      height += by;
      list.querySelector(selector)!.dispatchEvent(new Event(type));
    };
    const scroll = (to: number) => {
      list.scrollTop = to;
      list.dispatchEvent(new Event("scroll"));
    };
    grow("img", "load", 400);
    expect(top).toBe(400);
    grow("video", "loadedmetadata", 200);
    expect(top).toBe(600);
    // The person scrolls up to read: a size that arrives then leaves the list where it is.
    scroll(100);
    grow("img", "load", 50);
    expect(top).toBe(100);
    // Back at the end, the list follows again.
    scroll(height);
    grow("video", "resize", 80);
    expect(top).toBe(height - 300);
  });

  it("lets its pictures and videos go while hidden and shows them again where the list was", async () => {
    await page({
      load_pet_conversation: () => [
        { id: "m1", role: "user", text: "", mediaUrl: "https://m/a.png", mediaType: "image" },
        { id: "m2", role: "user", text: "", mediaUrl: "https://m/b.mp4", mediaType: "video" },
      ],
    });
    const list = root.querySelector(".messages") as HTMLElement;
    let top = 0;
    Object.defineProperty(list, "clientHeight", { configurable: true, get: () => 300 });
    Object.defineProperty(list, "scrollHeight", { configurable: true, get: () => 900 });
    Object.defineProperty(list, "scrollTop", {
      configurable: true,
      get: () => top,
      set: (value: number) => (top = Math.max(0, Math.min(value, 600))),
    });
    let visibility: DocumentVisibilityState = "visible";
    const visibilitySpy = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    const boxes = [...list.querySelectorAll(".message-media")] as HTMLElement[];
    boxes.forEach((box) => (box.getBoundingClientRect = () => ({ width: 240, height: 180 }) as DOMRect));
    const photo = list.querySelector("img")!;
    const video = list.querySelector("video")!;
    const pause = vi.spyOn(video, "pause").mockImplementation(() => {});
    const load = vi.spyOn(video, "load").mockImplementation(() => {});
    const turn = async (to: DocumentVisibilityState) => {
      visibility = to;
      act(() => void document.dispatchEvent(new Event("visibilitychange")));
      await flush();
    };
    try {
      // Scrolled up to read, then the window is closed.
      for (const to of [600, 100]) {
        list.scrollTop = to;
        list.dispatchEvent(new Event("scroll"));
      }
      await turn("hidden");
      expect(list.querySelector("img, video")).toBeNull();
      expect(pause).toHaveBeenCalled();
      expect(load).toHaveBeenCalled();
      expect(video.hasAttribute("src")).toBe(false);
      // The dropped photo holds no picture while it waits for a collection.
      expect(photo.hasAttribute("src")).toBe(false);
      // The boxes keep their size, so the list keeps its height while empty.
      expect(boxes.map((b) => [b.style.minWidth, b.style.minHeight])).toEqual([
        ["240px", "180px"],
        ["240px", "180px"],
      ]);

      top = 0; // the webview may clamp the position of a hidden list
      await turn("visible");
      expect(list.querySelector("img")?.getAttribute("src")).toBe("https://m/a.png");
      expect(list.querySelector("video")?.getAttribute("src")).toBe("https://m/b.mp4");
      expect(top).toBe(100);
      // A picture with its size again frees its box.
      list.querySelector("img")!.dispatchEvent(new Event("load"));
      expect(boxes[0].style.minHeight).toBe("");
      expect(top).toBe(100);

      // Left at its end, it is back at its end when shown.
      list.scrollTop = 600;
      list.dispatchEvent(new Event("scroll"));
      await turn("hidden");
      top = 0;
      await turn("visible");
      expect(top).toBe(600);
    } finally {
      visibilitySpy.mockRestore();
    }
  });

  it("puts service and user texts in as text, with the letters of the names", async () => {
    const p = await page({
      current_desktop_user: () => ({ nickname: "𠮷田", avatar: "" }),
      load_pet_conversation: () => [
        { id: "m1", role: "user", text: "<img src=x onerror=alert(1)>", createdAt: 0 },
        { id: "m2", role: "assistant", text: "<b>喵</b>\n第二行", createdAt: 0 },
      ],
    });
    const bubbles = [...root.querySelectorAll(".message p")].map((p) => p.textContent);
    expect(bubbles).toEqual(["<img src=x onerror=alert(1)>", "<b>喵</b>\n第二行"]);
    expect(root.querySelector(".message img")).toBeNull();
    expect([...root.querySelectorAll(".avatar b")].map((b) => b.textContent)).toEqual(["𠮷", "团"]);
    expect(p.started()).toBe(0);
  });
});
