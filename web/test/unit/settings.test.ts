import { afterEach, describe, expect, it, vi } from "vitest";
import { BehaviorState } from "../../src/pet/behavior/behaviorState";
import { DEFAULT_SETTINGS, loadSettings, petVisualSize, SettingsStore } from "../../src/pet/settings/settingsStore";
import { SETTINGS_KEY, SOUND_MARKER_KEY } from "../../src/pageStorage";
import { appearanceForPet, appearanceStorageKey, appearanceStyle } from "../../src/pet/settings/petAppearance";

const stored = () => JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? "null");
const calls = () => window.__quilletCalls!.map((c) => [c.cmd, c.args]);

function makeStore() {
  const behavior = new BehaviorState();
  const errors: string[] = [];
  const store = new SettingsStore({ behavior, showError: (t) => errors.push(t) });
  return { store, behavior, errors };
}

afterEach(() => vi.restoreAllMocks());

describe("loadSettings", () => {
  it("first start: the defaults with sounds off, the marker set and the defaults stored", () => {
    expect(loadSettings()).toEqual(DEFAULT_SETTINGS);
    expect(localStorage.getItem(SOUND_MARKER_KEY)).toBe("applied");
    expect(stored()).toEqual(DEFAULT_SETTINGS);
  });

  it("an older record: sounds go off once, unknown keys stay, coat goes, window interaction is off", () => {
    localStorage.setItem(
      SETTINGS_KEY,
      JSON.stringify({ soundEffects: true, petSize: "huge", coat: "tabby", windowInteraction: true, legacy: 7 }),
    );
    const first = loadSettings();
    expect(first).toMatchObject({ soundEffects: false, petSize: "huge", windowInteraction: false, legacy: 7 });
    expect(first).not.toHaveProperty("coat");
    // The user switches sounds on again; the marker keeps them on from then on.
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ ...first, soundEffects: true }));
    expect(loadSettings().soundEffects).toBe(true);
  });

  it("text that is not JSON gives the defaults and stays until the next save", () => {
    localStorage.setItem(SETTINGS_KEY, "{oops");
    localStorage.setItem(SOUND_MARKER_KEY, "applied");
    expect(loadSettings()).toEqual(DEFAULT_SETTINGS);
    expect(localStorage.getItem(SETTINGS_KEY)).toBe("{oops");
  });

  it("storage that refuses writes still gives a record", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(loadSettings()).toEqual(DEFAULT_SETTINGS);
  });

  it.each([
    ["small", 220],
    ["standard", 280],
    ["large", 320],
    ["huge", 280],
    [undefined, 280],
    ["constructor", 280],
  ])("petSize %s is drawn at %i px", (size, px) => {
    expect(petVisualSize(size)).toBe(px);
  });
});

describe("SettingsStore", () => {
  it("every change is saved and sends always-on-top, autostart and the dock release, in order", async () => {
    const { store } = makeStore();
    window.__quilletCalls!.length = 0;
    await store.set("alwaysOnTop", false);
    expect(stored().alwaysOnTop).toBe(false);
    expect(calls()).toEqual([
      ["set_always_on_top", { enabled: false }],
      ["set_autostart", { enabled: false }],
      ["release_window_dock", {}],
    ]);
  });

  it("a failing command shows its text and skips the rest; the edit stays saved", async () => {
    window.__quilletFakeAnswers!.set_always_on_top = { error: "置顶失败" };
    const { store, errors } = makeStore();
    window.__quilletCalls!.length = 0;
    await store.set("petSize", "large");
    expect(errors.at(-1)).toBe("置顶失败");
    expect(calls().map(([c]) => c)).toEqual(["set_always_on_top"]);
    expect(stored().petSize).toBe("large");
    expect(store.petVisualSize).toBe(320);
  });

  it("a failed save still applies the settings", async () => {
    const { store } = makeStore();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    window.__quilletCalls!.length = 0;
    await store.set("autostart", true);
    expect(calls()).toContainEqual(["set_autostart", { enabled: true }]);
  });

  it("reset restores every default and sends always-on-top true and autostart false", async () => {
    const { store } = makeStore();
    await store.set("autostart", true);
    await store.set("alwaysOnTop", false);
    await store.set("typingCare", false);
    window.__quilletCalls!.length = 0;
    await store.resetSettings();
    expect(store.settings).toEqual(DEFAULT_SETTINGS);
    expect(stored()).toEqual(DEFAULT_SETTINGS);
    expect(calls()).toContainEqual(["set_always_on_top", { enabled: true }]);
    expect(calls()).toContainEqual(["set_autostart", { enabled: false }]);
  });

  it("applying forces a docked state back to idle", async () => {
    const { store, behavior } = makeStore();
    behavior.requestBehavior("window_top", true);
    await store.applySettings();
    expect(behavior.currentBehavior).toBe("idle");
  });
});

describe("PetAppearance", () => {
  it.each([
    [{ petType: "DOG" }, "pombiloo-dog", 1.07],
    [{ petType: "柴犬" }, "pombiloo-dog", 1.07],
    [{ petType: "小狗" }, "pombiloo-dog", 1.07],
    [{ petType: "cat" }, "pombiloo", 1],
    [{ petType: "" }, "pombiloo", 1],
    [null, "pombiloo", 1],
  ])("%o is drawn as %s, %f wide", (pet, species, scaleX) => {
    const appearance = appearanceForPet(pet);
    expect(appearance.species).toBe(species);
    expect(appearanceStyle(appearance)).toEqual({ scaleX, scaleY: 1 });
  });

  it("is keyed by user (guest while signed out) and pet identity, else id, else default", () => {
    expect(appearanceStorageKey("", { id: "bundled-default" })).toBe("velinka-pet-appearance:guest:bundled-default");
    expect(appearanceStorageKey("u1", { id: "c1", petIdentityId: "p1" })).toBe("velinka-pet-appearance:u1:p1");
    expect(appearanceStorageKey("u1", {})).toBe("velinka-pet-appearance:u1:default");
  });
});
