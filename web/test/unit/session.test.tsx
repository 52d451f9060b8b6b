import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../../src/pet/App";
import { PetPageRoot } from "../../src/pet/petPageRoot";
import { QR_EXPIRED_TEXT, type LoginSession } from "../../src/pet/account/session";
import { SIGNED_OUT_USER } from "../../src/pet/shared/account";
import { toActiveCustomAnimation } from "../../src/pet/custom/animationRecord";
import { deferred, named, scriptNative, type Handler } from "./nativeScript";

let n = 0;
function session(): LoginSession {
  n += 1;
  return {
    session_id: `s${n}`,
    poll_token: `t${n}`,
    display_code: `C${n}`,
    device_name: "Quillet桌面宠物",
    expires_at: 0,
    qr_content: `quillet-login://session/s${n}`,
  };
}

const SIGNED_IN = { logged_in: true, uid: "u-1", nickname: "Mimi", avatar: "" };

function windowState(handlers: Record<string, Handler>) {
  const calls = scriptNative({ list_pet_conversations: () => [], ...handlers });
  const state = new PetPageRoot({ encodeQr: async (text) => `data:image/png;base64,${btoa(text)}` });
  const bubbles: string[] = [];
  state.callbacks.showBubble = (text) => bubbles.push(text);
  return { state, calls, bubbles };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  n = 0;
});
afterEach(() => {
  vi.useRealTimers();
});

describe("QR sign-in panel", () => {
  it("polls 1800 ms after each answer, silently through failures, until the code expires", async () => {
    const answers: Array<() => unknown> = [
      () => ({ status: "pending", expires_time: 1, uid: null }),
      () => {
        throw "登录服务暂时不可用";
      },
      () => ({ status: "scanned" }),
      () => ({ status: "expired" }),
    ];
    const { state, calls } = windowState({
      start_qr_login: session,
      poll_qr_login: () => answers.shift()!(),
    });
    await state.session.openQrLogin();
    const dialog = () => state.session.dialog;
    expect(dialog()).toMatchObject({ visible: true, loading: false, error: "" });
    expect(dialog().qrImage).toBe(`data:image/png;base64,${btoa("quillet-login://session/s1")}`);
    expect(state.panels.loginOpen).toBe(true);

    for (let poll = 1; poll <= 4; poll++) {
      await vi.advanceTimersByTimeAsync(1799);
      expect(named(calls, "poll_qr_login")).toHaveLength(poll - 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(named(calls, "poll_qr_login")).toHaveLength(poll);
      expect(dialog().error).toBe(poll === 4 ? QR_EXPIRED_TEXT : "");
    }
    expect(named(calls, "poll_qr_login")[0].args).toEqual({ sessionId: "s1", pollToken: "t1" });
    // Expired: polling stops, the code stays above the error.
    await vi.advanceTimersByTimeAsync(20000);
    expect(named(calls, "poll_qr_login")).toHaveLength(4);
    expect(dialog()).toMatchObject({ visible: true, session: { display_code: "C1" } });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("refresh replaces the session; a late answer of the old one is dropped", async () => {
    const slow = deferred();
    const polls: Array<() => unknown> = [() => slow.promise, () => ({ status: "pending" })];
    const { state, calls } = windowState({
      start_qr_login: session,
      poll_qr_login: () => polls.shift()!(),
    });
    await state.session.openQrLogin();
    await vi.advanceTimersByTimeAsync(1800); // the first session's poll is on its way
    await state.session.openQrLogin(); // the refresh button
    expect(state.session.dialog.session?.session_id).toBe("s2");
    slow.resolve({ status: "expired" });
    await settle();
    expect(state.session.dialog.error).toBe("");
    // Polling of the new session restarts from 1800 ms, once.
    await vi.advanceTimersByTimeAsync(1800);
    expect(named(calls, "poll_qr_login").map((c) => c.args)).toEqual([
      { sessionId: "s1", pollToken: "t1" },
      { sessionId: "s2", pollToken: "t2" },
    ]);
    expect(vi.getTimerCount()).toBe(1);
  });

  it("a session created while the panel was closed shows it again; opens while loading do nothing", async () => {
    const start = deferred<LoginSession>();
    const { state, calls } = windowState({ start_qr_login: () => start.promise, poll_qr_login: () => ({}) });
    const closeMenu = vi.fn();
    state.callbacks.closeContextMenu = closeMenu;
    const opening = state.session.openQrLogin();
    expect(state.session.dialog).toMatchObject({ visible: true, loading: true });
    state.session.closeQrLogin();
    await state.session.openQrLogin();
    expect(named(calls, "start_qr_login")).toHaveLength(1);
    expect(closeMenu).toHaveBeenCalledTimes(2);
    start.resolve(session());
    await opening;
    expect(state.session.dialog).toMatchObject({ visible: true, loading: false });
    await vi.advanceTimersByTimeAsync(1800);
    expect(named(calls, "poll_qr_login")).toHaveLength(1);
  });

  it("authorisation signs in provisionally, closes the panel and loads the profile", async () => {
    for (const [uid, previous, want] of [
      ["u-9", "", "u-9"],
      [null, "u-old", "u-old"],
      [undefined, "", ""],
    ] as const) {
      const profile = deferred();
      const { state, calls } = windowState({
        start_qr_login: session,
        poll_qr_login: () => ({ status: "authorized", uid }),
        current_desktop_user: () => profile.promise,
      });
      state.user.setUser({ ...SIGNED_OUT_USER, uid: previous });
      await state.session.openQrLogin();
      await vi.advanceTimersByTimeAsync(1800);
      expect(state.user.currentUser).toEqual({ logged_in: true, uid: want, nickname: "Quillet用户", avatar: "" });
      expect(state.session.dialog.visible).toBe(false);
      expect(state.panels.loginOpen).toBe(false);
      expect(named(calls, "current_desktop_user")).toHaveLength(1);
      profile.resolve({ ...SIGNED_IN, uid: "u-9" });
      await settle();
      expect(state.user.currentUser.nickname).toBe("Mimi");
      expect(named(calls, "list_pet_conversations")).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(60000);
      expect(named(calls, "poll_qr_login")).toHaveLength(1);
    }
  });

  it("a failed start shows its text and the refresh button; the refresh tries again", async () => {
    const starts: Array<() => unknown> = [
      () => {
        throw "cannot connect to login service: timed out";
      },
      session,
    ];
    const { state } = windowState({ start_qr_login: () => starts.shift()!(), poll_qr_login: () => ({}) });
    const root = document.createElement("div");
    act(() => render(<App state={state} />, root));
    await act(async () => {
      await state.session.openQrLogin();
    });
    expect(root.querySelector(".login-error")?.textContent).toBe("cannot connect to login service: timed out");
    expect(root.querySelector(".login-qr")).toBeNull();
    await act(async () => {
      root.querySelector<HTMLButtonElement>(".login-refresh")!.click();
      await settle();
    });
    const text = root.querySelector(".login-dialog")!.textContent;
    expect(text).toContain("扫码登录桌宠");
    expect(text).toContain("确认码 C1");
    expect(text).toContain("打开 Quillet App，在“我的”或聊天“+”中扫一扫");
    expect(root.querySelector<HTMLImageElement>(".login-qr")!.alt).toBe("桌宠登录二维码");
    expect(root.querySelector(".login-refresh")).toBeNull();
    act(() => root.querySelector<HTMLButtonElement>(".login-close")!.click());
    expect(root.querySelector(".login-layer")).toBeNull();
    act(() => render(null, root));
  });

  it("encodes the QR content as a PNG data URL", async () => {
    const { encodeQrImage } = await import("../../src/pet/account/session");
    const url = await encodeQrImage("quillet-login://session/s1?code=123456");
    expect(url.startsWith("data:image/png;base64,")).toBe(true);
    // 220 px wide: the PNG header's width field.
    const bytes = Uint8Array.from(atob(url.slice(22)), (c) => c.charCodeAt(0));
    expect(new DataView(bytes.buffer).getUint32(16)).toBe(220);
  });
});

describe("user session", () => {
  it("retries a failed profile load after 1200, 2400, 3600 and 4800 ms, then stops", async () => {
    const { state, calls } = windowState({
      current_desktop_user: () => {
        throw "用户资料服务暂时不可用";
      },
    });
    state.user.setUser({ logged_in: true, uid: "u-1", nickname: "Quillet用户", avatar: "" });
    await state.session.loadDesktopUser();
    const loads = () => named(calls, "current_desktop_user").length;
    for (const [wait, total] of [
      [1200, 2],
      [2400, 3],
      [3600, 4],
      [4800, 5],
    ]) {
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(loads()).toBe(total - 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(loads()).toBe(total);
    }
    await vi.advanceTimersByTimeAsync(60000);
    expect(loads()).toBe(5);
    // The provisional record stays signed in.
    expect(state.user.signedIn).toBe(true);
  });

  it("a retry that succeeds signs in and loads the pets; the user's avatar becomes a data URL", async () => {
    const answers: Array<() => unknown> = [
      () => {
        throw "x";
      },
      () => ({ ...SIGNED_IN, avatar: "https://ai.example/a.png" }),
    ];
    const { state, calls } = windowState({
      current_desktop_user: () => answers.shift()!(),
      prepare_event_image: () => "data:image/png;base64,AAAA",
      start_qr_login: session,
      poll_qr_login: () => ({ status: "pending" }),
    });
    await state.session.startSession();
    expect(state.session.dialog.visible).toBe(true); // the first failure opened the panel
    await vi.advanceTimersByTimeAsync(1200);
    expect(state.user.currentUser).toEqual({ ...SIGNED_IN, avatar: "data:image/png;base64,AAAA" });
    expect(named(calls, "list_pet_conversations")).toHaveLength(1);
    expect(state.session.dialog.visible).toBe(true); // left open
  });

  it("a profile that says signed out resets the pet, keeps a dog a dog and storage, and opens the panel", async () => {
    const { state, calls } = windowState({
      current_desktop_user: () => SIGNED_OUT_USER,
      start_qr_login: session,
      poll_qr_login: () => ({ status: "pending" }),
    });
    localStorage.setItem("velinka-current-pet:device-default", "pet-doudou");
    state.user.setUser(SIGNED_IN);
    state.pets.petList = [{ ...state.selection.currentPet, id: "c1", name: "豆豆", petType: "柴犬" }];
    state.selection.set(
      state.pets.petList[0],
      toActiveCustomAnimation({ animationVersion: "v1", actions: { idle: "" } }),
    );
    state.pets.picker.visible = true;
    await state.session.startSession();
    expect(state.user.currentUser).toEqual(SIGNED_OUT_USER);
    expect(state.selection.currentPet).toMatchObject({ id: "bundled-default", name: "Pombiloo狗", petType: "dog" });
    expect(state.selection.activeCustomAnimation).toBeNull();
    expect(state.appearance.species).toBe("pombiloo-dog");
    expect(state.pets.petList).toEqual([]);
    expect(state.pets.picker.visible).toBe(false);
    expect(named(calls, "start_qr_login")).toHaveLength(1); // the second open stops while loading
    expect(localStorage.getItem("velinka-current-pet:device-default")).toBe("pet-doudou");
    await settle();
    expect(state.session.dialog.visible).toBe(true);
  });

  it("requireLogin prompts and opens the panel while signed out", async () => {
    const { state, bubbles, calls } = windowState({ start_qr_login: session });
    expect(state.session.requireLogin()).toBe(false);
    expect(bubbles).toEqual(["请先扫码登录"]);
    expect(named(calls, "start_qr_login")).toHaveLength(1);
    state.user.setUser(SIGNED_IN);
    expect(state.session.requireLogin()).toBe(true);
    expect(bubbles).toHaveLength(1);
  });

  it("the open-login event opens the panel; a press on its backdrop drags the window, not the pet; the card takes presses and double-clicks", async () => {
    const { state, calls } = windowState({ start_qr_login: session, "window.start_dragging": () => null });
    const root = document.createElement("div");
    act(() => render(<App state={state} />, root));
    await act(async () => {
      window.__quilletReceive!({ event: "open-login", payload: null });
      await settle();
    });
    const layer = root.querySelector<HTMLElement>(".login-layer")!;
    const outside = vi.fn();
    root.addEventListener("mousedown", outside);
    root.addEventListener("pointerdown", outside);
    // Pointer presses come first: none reaches the pet's press tracking.
    for (const target of [layer, root.querySelector(".login-dialog h2")!]) {
      target.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, pointerId: 1 }));
    }
    expect(state.drag.pressTracked).toBe(false);
    layer.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    // The card, its close button and a press of another button do not move the window.
    root.querySelector(".login-dialog h2")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    root.querySelector(".login-close")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    layer.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 2 }));
    expect(named(calls, "window.start_dragging")).toHaveLength(1);
    expect(outside).not.toHaveBeenCalled();
    // A double-click on the card does not pet.
    root.querySelector(".login-dialog h2")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    expect(state.notices.text).toBe("");
    act(() => render(null, root));
  });
});
