import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AnimationProgress, progressText, progressViewOf } from "../../src/pet/custom/animationProgress";
import { CustomAnimationSync, type SyncPet } from "../../src/pet/custom/animationSync";
import { DEVICE_PET_KEY } from "../../src/pageStorage";
import type { ActiveCustomAnimation } from "../../src/pet/custom/animationRecord";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const result = (version: string) => ({ animationVersion: version, jobId: "", actions: { idle: "" }, frameActions: {} });

interface Pending {
  key: string;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

/** A sync harness whose native syncs answer only when the test says so. */
function harness(pets: SyncPet[]) {
  const pending: Pending[] = [];
  const started: string[] = [];
  window.__quilletFakeTransport = {
    call(cmd, args) {
      const key = (args as { petIdentityId: string }).petIdentityId;
      if (cmd === "load_cached_custom_pet_animations") return Promise.resolve(cached.get(key) ?? null);
      started.push(key);
      return new Promise((resolve, reject) => pending.push({ key, resolve, reject }));
    },
  };
  const cached = new Map<string, unknown>();
  const state = {
    current: pets[0] as SyncPet | null,
    list: pets,
    active: null as ActiveCustomAnimation | null,
    notices: [] as string[],
    refreshes: 0,
    shown: [] as string[],
    signedIn: true,
  };
  const progress = new AnimationProgress(() => state.current?.petIdentityId ?? "");
  const sync = new CustomAnimationSync<SyncPet>({
    progress,
    currentPet: () => state.current,
    petList: () => state.list,
    signedIn: () => state.signedIn,
    refreshPets: async () => {
      state.refreshes++;
    },
    loadSavedPet: (key) => pets.find((p) => p.petIdentityId === key) ?? null,
    activeAnimation: () => state.active,
    showPetWithoutAnimation: (pet) => {
      state.current = pet;
      state.active = null;
      state.shown.push(`plain:${pet.name}`);
    },
    applyAnimation: (pet, animation) => {
      state.active = animation;
      state.shown.push(`custom:${pet.name}:${animation.version}`);
    },
    markAnimationReady: (pet) => {
      pet.animationReady = true;
    },
    showNotice: (text, ms) => state.notices.push(`${text}@${ms}`),
    afterViewUpdate: () => Promise.resolve(),
  });
  const flush = async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  return { sync, progress, state, pending, started, cached, flush };
}

const A = { petIdentityId: "a", name: "团子" };
const B = { petIdentityId: "b", name: "豆豆" };

describe("the sync queue", () => {
  it("runs syncs one at a time in request order, a slow one holding the next back", async () => {
    const h = harness([A, B]);
    void h.sync.syncPetAnimation(A);
    void h.sync.syncPetAnimation(B);
    await h.flush();
    expect(h.started).toEqual(["a"]);
    h.pending[0].reject("网络错误");
    await h.flush();
    expect(h.started).toEqual(["a", "b"]);
  });

  it("collapses requests for a queued pet into one re-run with the last record, applied on answer", async () => {
    const h = harness([A, B]);
    const first = h.sync.syncPetAnimation(A);
    const renamed = { ...A, name: "团子二号" };
    expect(h.sync.syncPetAnimation({ ...A, name: "x" })).toBe(first);
    void h.sync.syncPetAnimation(renamed);
    await h.flush();
    h.pending[0].resolve(result("v1"));
    await h.flush();
    expect(await first).toEqual(result("v1"));
    expect(h.started).toEqual(["a", "a"]);
    h.state.active = { petIdentityId: "a", version: "v1", jobId: "", actions: {}, frameActions: {} };
    h.pending[1].resolve(result("v2"));
    await h.flush();
    expect(h.started).toEqual(["a", "a"]);
    expect(h.state.notices).toEqual(["团子二号的专属动作已自动更新@2600"]);
  });

  it("answers null for a pet without a key", async () => {
    const h = harness([A]);
    expect(await h.sync.syncPetAnimation({ name: "无名" })).toBeNull();
    expect(h.started).toEqual([]);
  });
});

describe("applying a sync's answer", () => {
  it.each([
    ["current pet, new version, announced", A, result("v2"), true, true, ["团子的专属动作已自动更新@2600"]],
    ["same version: applied without a notice", A, result("v1"), true, true, []],
    ["not the current pet", B, result("v2"), true, false, []],
    ["no actions", A, { animationVersion: "v2" }, true, false, []],
    ["null", A, null, true, false, []],
    ["not announced", A, result("v2"), false, true, []],
  ])("%s", (_name, pet, answer, announce, applied, notices) => {
    const h = harness([A, B]);
    h.state.active = { petIdentityId: "a", version: "v1", jobId: "", actions: {}, frameActions: {} };
    expect(h.sync.applySyncedAnimation(pet, answer as never, announce)).toBe(applied);
    expect(h.state.notices).toEqual(notices);
  });
});

describe("ready announcements", () => {
  it("marks a pet that is not current ready and syncs it without applying", async () => {
    const h = harness([A, { ...B }]);
    void h.sync.onAnimationReady({ type: "ready", petIdentityId: "b" });
    await h.flush();
    expect(h.state.list[1].animationReady).toBe(true);
    h.pending[0].resolve(result("v1"));
    await h.flush();
    expect(h.state.shown).toEqual([]);
  });

  it("reloads the list once for an unknown pet, only reloads on connected, and ignores signed-out", async () => {
    const h = harness([A]);
    await h.sync.onAnimationReady({ type: "ready", petIdentityId: "zz" });
    expect(h.state.refreshes).toBe(1);
    expect(h.started).toEqual([]);
    await h.sync.onAnimationReady({ type: "connected" });
    expect(h.state.refreshes).toBe(2);
    h.state.signedIn = false;
    await h.sync.onAnimationReady({ type: "connected" });
    expect(h.state.refreshes).toBe(2);
  });
});

describe("restoring the cached animation at sign-in", () => {
  it("shows the saved pet plainly, then from its cache after the view updated", async () => {
    const h = harness([A, B]);
    localStorage.setItem(DEVICE_PET_KEY, "b");
    h.cached.set("b", result("v3"));
    await h.sync.restoreCachedAnimation();
    expect(h.state.shown).toEqual(["plain:豆豆", "custom:豆豆:v3"]);
    expect(h.state.active?.petIdentityId).toBe("b");
  });

  it("changes nothing without a saved key, a cached animation or a saved pet", async () => {
    const h = harness([A]);
    await h.sync.restoreCachedAnimation();
    localStorage.setItem(DEVICE_PET_KEY, "b");
    await h.sync.restoreCachedAnimation();
    h.cached.set("c", result("v1"));
    localStorage.setItem(DEVICE_PET_KEY, "c");
    await h.sync.restoreCachedAnimation();
    expect(h.state.shown).toEqual([]);
  });
});

describe("progress views", () => {
  it.each([
    [{ percent: 250 }, { percent: 100, message: "正在准备专属动作", stage: "" }],
    [
      { percent: "x", message: "" },
      { percent: 0, message: "正在准备专属动作" },
    ],
    [
      { percent: 41, message: "下载中", stage: "downloading" },
      { percent: 41, message: "下载中" },
    ],
  ])("reads %j", (payload, expected) => {
    expect(progressViewOf(payload)).toMatchObject({ visible: true, ...expected });
  });

  it.each([
    [{ stage: "downloading", percent: 20, receivedBytes: 1048576, totalBytes: 5242880 }, "1.0 / 5.0 MB"],
    [{ stage: "extracting", percent: 60, receivedBytes: 1048576, totalBytes: 5242880 }, "60%"],
    [{ stage: "downloading", percent: 7, receivedBytes: 10, totalBytes: 0 }, "7%"],
  ])("writes %j as %s", (payload, text) => {
    expect(progressText(progressViewOf(payload))).toBe(text);
  });

  it("removes a view 2600 ms after ready and 6000 ms after failed, hiding the current pet's", () => {
    const h = harness([A, B]);
    h.progress.onAnimationProgress({ petIdentityId: "a", stage: "ready", percent: 100 });
    h.progress.onAnimationProgress({ petIdentityId: "b", stage: "failed", message: "下载失败" });
    h.progress.onAnimationProgress({ stage: "ready" });
    expect(h.progress.currentPetProgress.visible).toBe(true);
    expect(h.progress.busy).toBe(true);
    vi.advanceTimersByTime(2600);
    expect([...h.progress.animationProgress.keys()]).toEqual(["b"]);
    expect(h.progress.currentPetProgress.visible).toBe(false);
    vi.advanceTimersByTime(3400);
    expect(h.progress.animationProgress.size).toBe(0);
    expect(h.progress.busy).toBe(false);
  });

  it("removes a view whose sync settled without ready or failed", async () => {
    const h = harness([A]);
    const sync = h.sync.syncPetAnimation(A);
    await h.flush();
    h.progress.onAnimationProgress({ petIdentityId: "a", stage: "downloading", percent: 30 });
    h.pending[0].resolve(result("v1"));
    await sync;
    await h.flush();
    vi.advanceTimersByTime(2599);
    expect(h.progress.busy).toBe(true);
    vi.advanceTimersByTime(1);
    expect(h.progress.busy).toBe(false);
  });

  it("hides the current pet's progress when another pet becomes current", () => {
    const h = harness([A, B]);
    h.progress.onAnimationProgress({ petIdentityId: "a", stage: "ready" });
    h.state.current = B;
    h.progress.onCurrentPetChanged();
    expect(h.progress.currentPetProgress.visible).toBe(false);
    vi.advanceTimersByTime(2600);
    expect(h.progress.busy).toBe(false);
  });
});
