import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../../src/pet/App";
import { PetPageRoot } from "../../src/pet/petPageRoot";
import { petWindowSize } from "../../src/pet/panels/windowSize";
import { lastCheckText, platformName, updateStageText } from "../../src/pet/panels/aboutInfo";
import { SOUND_MARKER_KEY, UPDATE_STATE_KEY } from "../../src/pageStorage";
import type { CurrentWindow } from "../../src/framework/window";
import { receive } from "../../src/framework/core";
import { scriptedRandom } from "./random";

describe("petWindowSize", () => {
  // petSize side, then: nothing shown, a notice, a typing-care notice, menu or panel.
  it.each([
    [220, [220, 220], [220, 306], [220, 352], [550, 370]],
    [280, [280, 280], [280, 366], [280, 412], [610, 370]],
    [320, [320, 320], [320, 406], [320, 452], [650, 370]],
  ])("side %i", (s, bare, notice, typing, expanded) => {
    const size = (windowExpanded: boolean, noticeShown: boolean, typingCareNotice: boolean) => {
      const { width, height } = petWindowSize({ petVisualSize: s, windowExpanded, noticeShown, typingCareNotice });
      return [width, height];
    };
    expect(size(false, false, false)).toEqual(bare);
    expect(size(false, true, false)).toEqual(notice);
    expect(size(false, true, true)).toEqual(typing);
    // A notice while the window is expanded keeps the panel's size.
    expect(size(true, true, true)).toEqual(expanded);
  });
});

describe("About texts", () => {
  it.each([
    ["up-to-date", "1.2.0", "当前已是最新版本"],
    ["downloading", "1.2.0", "正在下载 1.2.0"],
    ["downloading", "", "正在下载 新版本"],
    ["downloaded", "1.2.0", "1.2.0 已下载"],
    ["waiting-for-idle", "", "新版本 等待安装"],
    ["installing", "1.2.0", "正在安装 1.2.0"],
    ["failed", "1.2.0", "上次检查更新失败"],
    ["", "", "启动后会自动检查更新"],
    ["checking", "1.2.0", "启动后会自动检查更新"],
  ])("stage %s with version %s", (stage, version, text) => {
    expect(updateStageText(stage, version)).toBe(text);
  });

  it("names the platform from the user agent; the last check needs a readable time", () => {
    expect(platformName("Mozilla/5.0 (Windows NT 10.0; Win64; x64)")).toBe("Windows");
    expect(platformName("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15")).toBe("Linux");
    expect(platformName("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)")).toBe("macOS");
    expect(lastCheckText("")).toBe("");
    expect(lastCheckText("not a time")).toBe("");
    expect(lastCheckText("2026-01-02T03:04:05.000Z")).toMatch(/^最近检查：2026/);
  });
});

describe("menu and panels in the pet window", () => {
  let root: HTMLElement;
  let focusFails = false;
  const fakeWindow: CurrentWindow = {
    outerPosition: () => Promise.resolve({ x: 100, y: 200 }),
    scaleFactor: () => Promise.resolve(1),
    setPosition: () => Promise.resolve(),
    startDragging: () => Promise.resolve(),
    setFocus: () => (focusFails ? Promise.reject("no focus") : Promise.resolve()),
    setTitle: () => Promise.reject("refused"),
    onDragEnded: () => () => {},
    onFocusChanged: (handler) => {
      focusHandler = handler;
      return () => (focusHandler = undefined);
    },
  };
  let focusHandler: ((focused: boolean) => void) | undefined;
  const played: string[] = [];

  beforeEach(() => {
    vi.useFakeTimers();
    focusFails = false;
    played.length = 0;
    root = document.createElement("div");
    document.body.append(root);
    // Sounds on, as a user who switched them on.
    localStorage.setItem(SOUND_MARKER_KEY, "applied");
    localStorage.setItem("velinka-desktop-settings", JSON.stringify({ soundEffects: true }));
    Object.defineProperty(window, "innerWidth", { value: 280, configurable: true });
    Object.defineProperty(window, "innerHeight", { value: 280, configurable: true });
  });

  afterEach(() => {
    act(() => render(null, root));
    root.remove();
    vi.useRealTimers();
  });

  /** Lets pending promises, renders, effects and the window fit (a 0 ms timer) run. */
  async function flush() {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
  }

  async function mount() {
    const state = new PetPageRoot({
      decode: () => Promise.resolve(),
      random: scriptedRandom([0.5]),
      window: fakeWindow,
      userAgent: "Mozilla/5.0 (X11; Linux x86_64)",
      createClip: (file) => {
        const audio = new Audio();
        audio.play = () => {
          played.push(file.replace(/^.*\/(\w+)\.ogg$/, "$1"));
          return Promise.resolve();
        };
        return audio;
      },
    });
    act(() => render(<App state={state} />, root));
    await flush();
    return state;
  }

  const resizes = () =>
    window.__quilletCalls!.filter((c) => c.cmd === "resize_pet_window").map((c) => c.args) as Array<{
      width: number;
      height: number;
      anchor: string;
    }>;
  const menu = () => root.querySelector<HTMLElement>(".context-menu");
  const stage = () => root.querySelector<HTMLElement>(".pet-stage")!;
  const menuItems = () => [...menu()!.querySelectorAll("button")].map((b) => b.textContent);
  const clickItem = async (label: string) => {
    [...menu()!.querySelectorAll("button")].find((b) => b.textContent === label)!.click();
    await flush();
  };
  const rightClick = async (x: number, y: number) => {
    stage().dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: x, clientY: y }));
    await flush();
  };
  const escape = async () => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await flush();
  };

  it("right-click widens the window to the left and upwards and opens the menu under the pointer", async () => {
    const state = await mount();
    expect(resizes()).toEqual([{ width: 280, height: 280, anchor: "right" }]);
    await rightClick(20, 100);
    expect(resizes().at(-1)).toEqual({ width: 610, height: 370, anchor: "right" });
    expect(stage().classList.contains("is-context-expanded")).toBe(true);
    expect(menu()!.style.left).toBe("350px");
    expect(menu()!.style.top).toBe("190px");
    expect(menuItems()).toEqual(["问问宠物", "当前宠物：Pombiloo猫", "设置", "关于 Quillet", "移到右下角", "退出"]);
    expect(menu()!.querySelectorAll(".context-menu__separator")).toHaveLength(1);
    await escape();
    expect(menu()).toBeNull();
    expect(resizes().at(-1)).toEqual({ width: 280, height: 280, anchor: "right" });
    // Signed out, the sign-in entry follows a separator of its own.
    state.user.setUser({ logged_in: false, uid: "", nickname: "", avatar: "" });
    await rightClick(20, 100);
    expect(menuItems()[2]).toBe("扫码登录");
    expect(menu()!.querySelectorAll(".context-menu__separator")).toHaveLength(2);
  });

  it("a menu near the window's edge is pulled back 6 px inside it", async () => {
    await mount();
    for (const el of ["offsetWidth", "offsetHeight"] as const)
      Object.defineProperty(HTMLElement.prototype, el, { value: el === "offsetWidth" ? 122 : 200, configurable: true });
    try {
      await rightClick(278, 278);
      expect(menu()!.style.left).toBe(`${610 - 122 - 6}px`);
      expect(menu()!.style.top).toBe(`${370 - 200 - 6}px`);
    } finally {
      for (const el of ["offsetWidth", "offsetHeight"] as const) delete (HTMLElement.prototype as never)[el];
    }
  });

  it("a refused focus leaves the menu closed; a press elsewhere or the page's blur closes it", async () => {
    await mount();
    focusFails = true;
    await rightClick(20, 20);
    expect(menu()).toBeNull();
    focusFails = false;
    await rightClick(20, 20);
    menu()!.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(menu()).not.toBeNull();
    window.dispatchEvent(new Event("pointerdown"));
    await flush();
    expect(menu()).toBeNull();
    await rightClick(20, 20);
    window.dispatchEvent(new Event("blur"));
    await flush();
    expect(menu()).toBeNull();
  });

  it("the desktop actions close the menu and go to the shell", async () => {
    await mount();
    await rightClick(20, 20);
    await clickItem("移到右下角");
    expect(menu()).toBeNull();
    expect(window.__quilletCalls).toContainEqual({ cmd: "desktop_action", args: { action: "reset_position" } });
  });

  it("settings: open sound, always on top switched off is saved and sent; Escape closes with its sound", async () => {
    await mount();
    await rightClick(20, 20);
    await clickItem("设置");
    expect(root.querySelector(".settings-dialog")).not.toBeNull();
    expect(stage().classList.contains("is-panel-expanded")).toBe(true);
    expect(played).toEqual(["open"]);
    const onTop = root.querySelector<HTMLInputElement>('input[name="alwaysOnTop"]')!;
    expect(onTop.checked).toBe(true);
    onTop.click();
    await flush();
    expect(JSON.parse(localStorage.getItem("velinka-desktop-settings")!).alwaysOnTop).toBe(false);
    expect(window.__quilletCalls).toContainEqual({ cmd: "set_always_on_top", args: { enabled: false } });
    await escape();
    expect(root.querySelector(".settings-dialog")).toBeNull();
    expect(played).toEqual(["open", "close"]);
  });

  it("a failing command shows its text in the settings' error line until the next apply clears it", async () => {
    const state = await mount();
    state.petPanels.openSettingsDialog();
    await flush();
    window.__quilletFakeAnswers!.set_autostart = { error: "无法写入自启动项" };
    root.querySelector<HTMLInputElement>('input[name="autostart"]')!.click();
    await flush();
    expect(root.querySelector(".settings-dialog__error")?.textContent).toBe("无法写入自启动项");
    window.__quilletFakeAnswers!.set_autostart = { value: null };
    root.querySelector<HTMLInputElement>('input[name="autostart"]')!.click();
    await flush();
    expect(root.querySelector(".settings-dialog__error")).toBeNull();
  });

  it("the settings size select resizes the window; reopening puts a dragged dialog back", async () => {
    const state = await mount();
    state.petPanels.openSettingsDialog();
    await flush();
    const select = root.querySelector<HTMLSelectElement>('select[name="petSize"]')!;
    select.value = "large";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await flush();
    expect(resizes().at(-1)).toEqual({ width: 650, height: 370, anchor: "right" });
    state.petPanels.settingsOffsetX = 40;
    state.petPanels.closeSettingsDialog();
    state.petPanels.openSettingsDialog();
    await flush();
    expect(root.querySelector<HTMLElement>(".settings-dialog")!.style.transform).toBe("translate(0px, 0px)");
    await escape();
    expect(resizes().at(-1)).toEqual({ width: 320, height: 320, anchor: "right" });
  });

  it("focus loss closes the menu, settings and picker but not About; Escape leaves the picker", async () => {
    const state = await mount();
    state.user.setUser({ logged_in: true, uid: "u1", nickname: "", avatar: "" });
    state.petPanels.openSettingsDialog();
    state.pets.openPetPicker();
    await flush();
    focusHandler!(false);
    await flush();
    expect(state.panels.settingsOpen).toBe(false);
    expect(state.panels.petPickerOpen).toBe(false);
    expect(played.slice(-2)).toEqual(["close", "close"]);

    await state.petPanels.openAboutDialog();
    state.pets.openPetPicker();
    await flush();
    focusHandler!(false);
    await escape();
    expect(state.panels.aboutOpen).toBe(false);
    expect(state.panels.petPickerOpen).toBe(false);
    state.pets.openPetPicker();
    await escape();
    expect(state.panels.petPickerOpen).toBe(true);
  });

  it("About shows the version, the recorded stage and the platform as they were when it opened", async () => {
    const state = await mount();
    // After the update loop's first pass, which records its own stage.
    localStorage.setItem(
      UPDATE_STATE_KEY,
      JSON.stringify({ stage: "downloaded", at: "2026-03-04T05:06:07.000Z", version: "0.2.0" }),
    );
    await state.petPanels.openAboutDialog();
    await flush();
    const values = [...root.querySelectorAll(".about-dialog dd")].map((d) => d.textContent);
    expect(values).toEqual(["v0.1.26", "0.2.0 已下载", "Linux"]);
    expect(root.querySelector(".about-dialog__checked")?.textContent).toMatch(/^最近检查：/);
    localStorage.setItem(UPDATE_STATE_KEY, JSON.stringify({ stage: "installing", version: "0.2.0" }));
    await flush();
    expect(root.querySelectorAll(".about-dialog dd")[1].textContent).toBe("0.2.0 已下载");
  });

  it("About before any recorded check, and with a failing version query", async () => {
    window.__quilletFakeAnswers!["app.version"] = { error: "no version" };
    const state = await mount();
    localStorage.setItem(UPDATE_STATE_KEY, "{broken");
    await state.petPanels.openAboutDialog();
    await flush();
    const values = [...root.querySelectorAll(".about-dialog dd")].map((d) => d.textContent);
    expect(values.slice(0, 2)).toEqual(["v—", "启动后会自动检查更新"]);
    expect(root.querySelector(".about-dialog__checked")).toBeNull();
  });

  it("a notice while a panel is open keeps the panel's size, then the notice's height", async () => {
    const state = await mount();
    state.petPanels.openSettingsDialog();
    state.notices.showBubble("喵", 9000, "typing-care", true);
    await flush();
    expect(resizes().at(-1)).toMatchObject({ width: 610, height: 370 });
    expect(stage().classList.contains("is-notice-expanded")).toBe(false);
    await escape();
    expect(resizes().at(-1)).toMatchObject({ width: 280, height: 412 });
    expect(stage().classList.contains("is-notice-expanded")).toBe(true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(9000);
    });
    await flush();
    // The notice fades out over 0.16 s in the room it had, which then goes.
    expect(resizes().at(-1)).toMatchObject({ width: 280, height: 412 });
    const leaving = document.querySelector(".interaction-notice.is-leaving.is-typing-care");
    expect(leaving?.textContent).toContain("喵");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(160);
    });
    await flush();
    expect(resizes().at(-1)).toMatchObject({ width: 280, height: 280 });
    expect(document.querySelector(".interaction-notice")).toBeNull();
  });

  it("the typing-intense event is ignored for the built-in pet, which has no conversation", async () => {
    await mount();
    receive({ event: "typing-intense", payload: null });
    await flush();
    expect(window.__quilletCalls!.some((c) => c.cmd === "persist_typing_care_message")).toBe(false);
  });
});
