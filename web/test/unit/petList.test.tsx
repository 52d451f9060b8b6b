import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../../src/pet/App";
import { PetPageRoot } from "../../src/pet/petPageRoot";
import { OFFLINE_TEXT, SYNC_FAILED_TEXT } from "../../src/pet/pets/petList";
import { DEVICE_PET_KEY, PET_METADATA_KEY } from "../../src/pageStorage";
import type { PetRecord } from "../../src/pet/shared/pets";
import type { InstalledAnimation } from "../../src/framework/commands";
import { deferred, named, scriptNative, type Handler } from "./nativeScript";

function pet(id: string, extra: Partial<PetRecord> = {}): PetRecord {
  return {
    id,
    name: `名${id}`,
    petIdentityId: "",
    avatar: "",
    petType: "cat",
    breed: "",
    animationReady: false,
    unreadCount: 0,
    ...extra,
  };
}

const SIGNED_IN = { logged_in: true, uid: "u-1", nickname: "Mimi", avatar: "" };
const ANIMATION: InstalledAnimation = {
  animationVersion: "v2",
  jobId: "",
  actions: { idle: "", eat: "" },
  frameActions: {},
};

function windowState(handlers: Record<string, Handler> = {}) {
  const calls = scriptNative({
    current_desktop_user: () => SIGNED_IN,
    list_pet_conversations: () => [],
    open_pet_chat_window: () => null,
    record_pet_video_diagnostic: () => null,
    ...handlers,
  });
  const state = new PetPageRoot({ decode: () => Promise.resolve() });
  const seen = { bubbles: [] as string[], notices: [] as string[], sounds: [] as string[], syncs: [] as string[] };
  let clickBubble: (() => void) | undefined;
  Object.assign(state.callbacks, {
    showBubble: (text: string, _ms: number, options?: { onClick?: () => void }) => {
      seen.bubbles.push(text);
      clickBubble = options?.onClick;
    },
    showPetSwitchNotice: (text: string, ms: number) => seen.notices.push(`${text}/${ms}`),
    playSound: (name: string, volume: number) => seen.sounds.push(`${name}@${volume}`),
  });
  const syncAnswers = new Map<string, ReturnType<typeof deferred<InstalledAnimation | null>>>();
  state.callbacks.syncPetAnimation = (p) => {
    seen.syncs.push(p.petIdentityId || p.id);
    const d = deferred<InstalledAnimation | null>();
    syncAnswers.set(p.petIdentityId || p.id, d);
    return d.promise;
  };
  state.user.setUser(SIGNED_IN);
  return { state, calls, seen, syncAnswers, clickBubble: () => clickBubble?.() };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const keys = (pets: PetRecord[]) => pets.map((p) => p.petIdentityId || p.id);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("pet list", () => {
  it("orders by petKey in the locale's order, equal keys kept in the service's order", async () => {
    const list = [
      pet("c1", { petIdentityId: "b-pet" }),
      pet("B-pet"),
      pet("c3", { petIdentityId: "a-pet", name: "first a" }),
      pet("A-pet"),
      pet("c5", { petIdentityId: "a-pet", name: "second a" }),
    ];
    const { state } = windowState({ list_pet_conversations: () => list });
    await state.pets.refreshPets();
    expect(keys(state.pets.petList)).toEqual(["a-pet", "a-pet", "A-pet", "b-pet", "B-pet"]);
    expect(state.pets.petList.slice(0, 2).map((p) => p.name)).toEqual(["first a", "second a"]);
  });

  it("chooses the user's saved pet, else the device's, else the first; matching id or identity", async () => {
    const list = [pet("c-c", { petIdentityId: "k-c" }), pet("k-b"), pet("c-a", { petIdentityId: "k-a" })];
    const cases: Array<[Record<string, string>, string]> = [
      [{}, "c-a"],
      [{ [DEVICE_PET_KEY]: "k-b" }, "k-b"],
      [{ [DEVICE_PET_KEY]: "k-c" }, "c-c"],
      [{ [DEVICE_PET_KEY]: "c-c" }, "c-c"],
      [{ "velinka-current-pet:u-1": "k-b", [DEVICE_PET_KEY]: "k-c" }, "k-b"],
      [{ "velinka-current-pet:u-1": "", [DEVICE_PET_KEY]: "k-c" }, "c-c"],
      [{ "velinka-current-pet:u-2": "k-b" }, "c-a"],
      [{ [DEVICE_PET_KEY]: "gone" }, "c-a"],
    ];
    for (const [stored, want] of cases) {
      localStorage.clear();
      for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
      const { state, seen } = windowState({ list_pet_conversations: () => list });
      await state.pets.refreshPets();
      expect(state.selection.currentPet.id, JSON.stringify(stored)).toBe(want);
      // Silent: no sound, no notice; the choice is written back.
      expect(seen.sounds).toEqual([]);
      const key = state.selection.currentPet.petIdentityId || want;
      expect(localStorage.getItem("velinka-current-pet:u-1")).toBe(key);
      expect(localStorage.getItem(DEVICE_PET_KEY)).toBe(key);
      expect(JSON.parse(localStorage.getItem(PET_METADATA_KEY)!).stableId).toBe(key);
    }
  });

  it("an empty list keeps the current pet; signed out nothing loads", async () => {
    const { state, calls } = windowState();
    const before = state.selection.currentPet;
    await state.pets.refreshPets();
    expect(state.selection.currentPet).toBe(before);
    state.user.setUser({ logged_in: false, uid: "", nickname: "", avatar: "" });
    await state.pets.refreshPets();
    expect(named(calls, "list_pet_conversations")).toHaveLength(1);
  });

  it("a burst of refreshes while one loads makes one more load, which every later caller awaits", async () => {
    const lists = [deferred<PetRecord[]>(), deferred<PetRecord[]>()];
    let loads = 0;
    const { state, calls } = windowState({ list_pet_conversations: () => lists[loads++].promise });
    const first = state.pets.refreshPets();
    let burstDone = 0;
    const burst = Array.from({ length: 200 }, () => state.pets.refreshPets().then(() => burstDone++));
    await settle();
    expect(named(calls, "list_pet_conversations")).toHaveLength(1);
    lists[0].resolve([pet("c1")]);
    await first;
    await settle();
    // The folded load starts once the first ends, and the burst waits for it.
    expect(named(calls, "list_pet_conversations")).toHaveLength(2);
    expect(burstDone).toBe(0);
    lists[1].resolve([pet("c1"), pet("c2")]);
    await Promise.all(burst);
    expect(keys(state.pets.petList)).toEqual(["c1", "c2"]);
    // Once quiet, a refresh loads again.
    lists.push(deferred<PetRecord[]>());
    const later = state.pets.refreshPets();
    lists[2].resolve([]);
    await later;
    expect(named(calls, "list_pet_conversations")).toHaveLength(3);
  });

  it("falls back to the saved pet offline, or says why it cannot", async () => {
    const saved = pet("c-b", { petIdentityId: "pb", name: "豆豆", petType: "dog", breed: "柯基", avatar: "data:x" });
    const failing = { list_pet_conversations: () => Promise.reject("无法连接 AI 服务") };
    // First a good start that saves the choice.
    const first = windowState({ list_pet_conversations: () => [pet("c-a"), saved] });
    localStorage.setItem(DEVICE_PET_KEY, "pb");
    await first.state.pets.refreshPets();

    const offline = windowState(failing);
    await offline.state.pets.refreshPets();
    expect(offline.state.pets.petList).toEqual([
      {
        id: "pb",
        name: "豆豆",
        petIdentityId: "pb",
        avatar: "data:x",
        petType: "dog",
        breed: "柯基",
        animationReady: true,
        unreadCount: 0,
      },
    ]);
    expect(offline.state.selection.currentPet.name).toBe("豆豆");
    expect(offline.state.appearance.species).toBe("pombiloo-dog");
    expect(offline.state.pets.picker).toMatchObject({ loading: false, error: OFFLINE_TEXT });

    for (const metadata of [
      "{",
      JSON.stringify({ stableId: "other", name: "x" }),
      JSON.stringify({ stableId: "pb", name: "" }),
    ]) {
      localStorage.setItem(PET_METADATA_KEY, metadata);
      const { state } = windowState(failing);
      state.pets.petList = [pet("kept")];
      await state.pets.refreshPets();
      expect(state.pets.picker.error).toBe(SYNC_FAILED_TEXT);
      expect(keys(state.pets.petList)).toEqual(["kept"]);
    }
    localStorage.clear();
    const none = windowState(failing);
    await none.state.pets.refreshPets();
    expect(none.state.pets.picker.error).toBe("无法连接 AI 服务");
  });

  it("placeholder names leave no metadata", async () => {
    for (const name of ["专属宠物", "本机专属宠物"]) {
      localStorage.clear();
      const { state } = windowState({ list_pet_conversations: () => [pet("c1", { name })] });
      await state.pets.refreshPets();
      expect(localStorage.getItem(PET_METADATA_KEY)).toBeNull();
      expect(localStorage.getItem(DEVICE_PET_KEY)).toBe("c1");
    }
  });

  it("announces the first pet with unread messages once per count, never over a panel", async () => {
    let list = [pet("c1"), pet("c2", { unreadCount: 2, name: "团子" }), pet("c3", { unreadCount: 5 })];
    const { state, seen, calls, clickBubble } = windowState({ list_pet_conversations: () => list });
    await state.pets.refreshPets();
    await state.pets.refreshPets();
    expect(seen.bubbles).toEqual(["团子好像有话想和你说。"]);
    expect(localStorage.getItem("velinka-proactive-notice:c2:2")).toMatch(/^\d+$/);
    clickBubble();
    expect(named(calls, "open_pet_chat_window")).toHaveLength(1);

    list = [pet("c2", { unreadCount: 3, name: "团子" })];
    state.panels.aboutOpen = true; // a panel is open: suppressed, not postponed
    await state.pets.refreshPets();
    state.panels.aboutOpen = false;
    const quiet = vi.spyOn(state.quietWatch, "fullscreenQuiet", "get").mockReturnValue(true);
    await state.pets.refreshPets();
    quiet.mockRestore();
    expect(seen.bubbles).toHaveLength(1);
    await state.pets.refreshPets();
    expect(seen.bubbles).toEqual(["团子好像有话想和你说。", "团子好像有话想和你说。"]);
  });

  it("syncs the other animation-ready pets in the background and prepares avatars", async () => {
    const list = [
      pet("c1", { petIdentityId: "p1", animationReady: true }),
      pet("c2", { animationReady: true, avatar: "https://ai.example/a.png" }),
      pet("c3", { avatar: "https://ai.example/bad.png" }),
      pet("c4", { petIdentityId: "p4" }),
    ];
    const { state, seen } = windowState({
      list_pet_conversations: () => list,
      prepare_event_image: ({ url }) => {
        if (String(url).includes("bad")) throw "证据图片来源不受信任";
        return "data:image/png;base64,QQ";
      },
    });
    localStorage.setItem(DEVICE_PET_KEY, "p1");
    await state.pets.refreshPets();
    await settle();
    // The current pet p1 syncs through its selection; c2 in the background, p4 is not ready.
    expect(seen.syncs).toEqual(["p1", "c2"]);
    expect(keys(state.pets.petList)).toEqual(["c2", "c3", "p1", "p4"]);
    expect(state.pets.petList.map((p) => p.avatar)).toEqual(["data:image/png;base64,QQ", "", "", ""]);
  });
});

describe("selecting a pet", () => {
  it("announces, applies the synced animation while on show, and a stale answer changes nothing", async () => {
    const dog = pet("c-d", { petIdentityId: "pd", petType: "dog", name: "豆豆", animationReady: true });
    const cat = pet("c-c", { petIdentityId: "pc", name: "团子", animationReady: true });
    const { state, seen, syncAnswers, calls } = windowState();
    state.pets.selectPet(dog);
    expect(seen.sounds).toEqual(["confirm@0.18"]);
    expect(seen.notices).toEqual(["正在准备豆豆，暂时使用Pombiloo狗/1800"]);
    state.pets.selectPet(cat);
    expect(seen.notices[1]).toBe("正在准备团子，暂时使用Pombiloo猫/1800");
    syncAnswers.get("pd")!.resolve(ANIMATION); // the dog's answer arrives late
    await settle();
    expect(state.selection.activeCustomAnimation).toBeNull();
    syncAnswers.get("pc")!.resolve(ANIMATION);
    await settle();
    expect(state.selection.activeCustomAnimation).toMatchObject({ petIdentityId: "pc", version: "v2" });
    expect(state.appearance.species).toBe("custom");
    expect(seen.notices[2]).toBe("团子的专属动作已启用/2200");
    expect(named(calls, "record_pet_video_diagnostic")[0].args).toEqual({
      stage: "custom-ready",
      source: "v2",
      detail: "idle,eat",
    });

    // Selecting it again keeps the look and still asks for a newer version.
    state.pets.selectPet(cat);
    expect(seen.notices[3]).toBe("已切换到团子/1800");
    expect(state.selection.activeCustomAnimation).not.toBeNull();
    expect(seen.syncs).toEqual(["pd", "pc", "pc"]);
    syncAnswers.get("pc")!.reject("下载失败");
    await settle();
    expect(state.selection.activeCustomAnimation).toBeNull();
  });

  it("a user's choice closes the picker (after its sync), a silent selection never does", async () => {
    const plain = pet("c1");
    const ready = pet("c2", { petIdentityId: "p2", animationReady: true });
    const { state, syncAnswers } = windowState({ list_pet_conversations: () => [plain, ready] });
    state.pets.openPetPicker();
    await settle();
    expect(state.pets.picker.visible).toBe(true); // the refresh's silent selection left it open
    expect(state.panels.petPickerOpen).toBe(true);
    state.pets.selectPet(ready);
    expect(state.pets.picker.visible).toBe(true);
    syncAnswers.get("p2")!.resolve(ANIMATION);
    await settle();
    expect(state.pets.picker.visible).toBe(false);

    state.pets.openPetPicker();
    state.pets.selectPet(ready, false);
    syncAnswers.get("p2")!.resolve(ANIMATION);
    await settle();
    expect(state.pets.picker.visible).toBe(true);
    state.pets.selectPet(plain);
    expect(state.pets.picker.visible).toBe(false);
  });

  it("a storage write that fails is ignored and the selection completes", async () => {
    const { state, seen } = windowState();
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    state.pets.selectPet(pet("c1", { avatar: "data:image/png;base64," + "A".repeat(100) }));
    setItem.mockRestore();
    expect(state.selection.currentPet.id).toBe("c1");
    expect(seen.notices).toHaveLength(1);
  });
});

describe("pet picker and asking the pet", () => {
  it("lists the pets with their labels and badges; the backdrop and Esc-less close", async () => {
    const list = [
      pet("c1", { name: "团子", petType: "cat", breed: "英短" }),
      pet("c2", { name: "豆豆", petType: "", breed: "", animationReady: false }),
      pet("c3", { name: "小黑", animationReady: true, avatar: "data:image/png;base64,QQ" }),
    ];
    const { state, seen } = windowState({ list_pet_conversations: () => list });
    const root = document.createElement("div");
    document.body.append(root);
    act(() => render(<App state={state} />, root));
    await act(async () => {
      state.pets.openPetPicker();
      await settle();
    });
    expect(seen.sounds).toEqual(["open@0.16"]);
    const rows = [...root.querySelectorAll<HTMLButtonElement>(".pet-picker__list button")];
    expect(rows.map((r) => r.textContent)).toEqual([
      "团团子cat · 英短当前使用",
      "豆豆豆宠物伙伴使用默认形象",
      "小黑cat选择",
    ]);
    expect(rows[0].classList.contains("active")).toBe(true);
    expect(rows[2].querySelector("img")).not.toBeNull();
    await act(async () => {
      rows[2].querySelector("img")!.dispatchEvent(new Event("error"));
    });
    expect(root.querySelectorAll(".pet-picker__list button")[2].textContent).toBe("小小黑cat选择");
    // A pet whose animation downloads: its row is disabled and shows the strip.
    await act(async () => {
      state.animationProgress.onAnimationProgress({
        petIdentityId: "c3",
        stage: "downloading",
        percent: 40,
        message: "下载中",
      });
    });
    const busy = root.querySelectorAll<HTMLButtonElement>(".pet-picker__list button")[2];
    expect(busy.disabled).toBe(true);
    expect(busy.classList.contains("transferring")).toBe(true);
    expect(busy.querySelector(".pet-picker__label")?.textContent).toBe("后台下载中");
    expect(busy.querySelector<HTMLElement>(".pet-picker__transfer-track span")?.style.width).toBe("40%");
    await act(async () => rows[1].click());
    expect(state.selection.currentPet.name).toBe("豆豆");
    expect(root.querySelector(".pet-picker")).toBeNull();

    await act(async () => state.pets.openPetPicker());
    act(() => {
      root.querySelector(".pet-picker")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      root.querySelector(".pet-picker h2")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    });
    expect(state.pets.picker.visible).toBe(true);
    expect(state.notices.text).toBe("");
    act(() => {
      root.querySelector(".pet-picker-layer")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(state.pets.picker.visible).toBe(false);
    expect(seen.sounds.at(-1)).toBe("close@0.12");
    act(() => render(null, root));
    root.remove();
  });

  it("shows the load state, the error and the empty text", async () => {
    const answer = deferred<PetRecord[]>();
    const { state } = windowState({ list_pet_conversations: () => answer.promise });
    const root = document.createElement("div");
    act(() => render(<App state={state} />, root));
    const status = () => root.querySelector(".pet-picker__status");
    await act(async () => state.pets.openPetPicker());
    expect(status()?.textContent).toBe("正在读取宠物列表…");
    await act(async () => {
      answer.resolve([]);
      await settle();
    });
    expect(status()?.textContent).toBe("请先在 App 中创建宠物会话");
    window.__quilletFakeTransport!.call = () => Promise.reject("当前账号还没有宠物会话");
    await act(async () => state.pets.refreshPets());
    expect(status()?.textContent).toBe("当前账号还没有宠物会话");
    expect(status()?.classList.contains("is-error")).toBe(true);
    act(() => render(null, root));
  });

  it("asking the pet opens the chat window; a failure shows nothing; signed out it prompts", async () => {
    const { state, calls, seen } = windowState({
      open_pet_chat_window: () => Promise.reject("Command open_pet_chat_window not found"),
    });
    state.pets.askPet();
    await settle();
    expect(named(calls, "open_pet_chat_window")).toHaveLength(1);
    expect(seen.bubbles).toEqual([]);
    state.user.setUser({ logged_in: false, uid: "", nickname: "", avatar: "" });
    state.pets.askPet();
    state.pets.openPetPicker();
    expect(named(calls, "open_pet_chat_window")).toHaveLength(1);
    expect(seen.bubbles).toEqual(["请先扫码登录", "请先扫码登录"]);
    expect(state.pets.picker.visible).toBe(false);
  });

  it("refreshes every 300 s while signed in and visible; losing focus closes the picker", async () => {
    const { state, calls } = windowState({ current_window_dock: () => ({}), should_quiet_for_fullscreen: () => false });
    await state.mount();
    const lists = () => named(calls, "list_pet_conversations").length;
    expect(lists()).toBe(1); // the user load
    await vi.advanceTimersByTimeAsync(300000);
    expect(lists()).toBe(2);
    state.user.setUser({ logged_in: false, uid: "", nickname: "", avatar: "" });
    await vi.advanceTimersByTimeAsync(300000);
    expect(lists()).toBe(2);
    state.user.setUser(SIGNED_IN);
    await act(async () => state.pets.openPetPicker());
    expect(state.pets.picker.visible).toBe(true);
    window.dispatchEvent(new Event("blur"));
    expect(state.pets.picker.visible).toBe(false);
    state.unmount();
  });
});

describe("event-service keep-alive", () => {
  it("asks at most once in 8 s while signed in, on return of the network, focus after 30 s and ticker gaps", async () => {
    const { EventServiceKeepAlive } = await import("../../src/pet/pets/eventKeepAlive");
    const calls = scriptNative({ reconnect_event_service: () => null });
    let now = 100000;
    let signedIn = true;
    const k = new EventServiceKeepAlive(
      () => signedIn,
      () => now,
    );
    const asks = () => named(calls, "reconnect_event_service").length;
    k.onVisible(); // within 8 s of the page's load
    expect(asks()).toBe(0);
    k.onOnline(); // resets the last request time
    expect(asks()).toBe(1);
    now += 10000;
    k.tick(); // 10 s since: only recorded
    now += 20000;
    k.tick();
    expect(asks()).toBe(1);
    now += 26000; // a sleep of the computer
    k.tick();
    expect(asks()).toBe(2);
    k.onFocus(); // no loss of focus yet
    k.onBlur();
    now += 30000;
    k.onFocus();
    expect(asks()).toBe(2);
    now += 1;
    k.onBlur();
    now += 30001;
    k.onFocus();
    expect(asks()).toBe(3);
    signedIn = false;
    k.onOnline();
    expect(asks()).toBe(3);
  });
});
