import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../../src/pet/App";
import { PetPageRoot } from "../../src/pet/petPageRoot";
import { DIRECTOR_DELAY_MS } from "../../src/pet/director/director";
import { REVIEW_NOT_READY } from "../../src/pet/render/reviewPanel";
import { scriptedRandom } from "./random";
import { toActiveCustomAnimation } from "../../src/pet/custom/animationRecord";
import { installFakeTransport } from "../support/fakeTransport.js";

let root: HTMLElement;

beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement("div");
  document.body.append(root);
  document.title = "Quillet";
});

afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.useRealTimers();
});

async function mountApp(options: ConstructorParameters<typeof PetPageRoot>[0] = {}) {
  const state = new PetPageRoot({
    decode: () => Promise.resolve(),
    random: scriptedRandom([0.5]),
    createClip: () => new Audio(),
    ...options,
  });
  act(() => render(<App state={state} />, root));
  await flush();
  const stage = () => root.querySelector<HTMLElement>(".pet-stage")!;
  const image = () => root.querySelector<HTMLImageElement>("img.pet");
  return { state, stage, image };
}

/** Lets pending promises, renders and effects run. */
async function flush() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

const calls = () => window.__quilletCalls!.map((c) => c.cmd);

describe("pet window App", () => {
  it("mounts in order: window size, quiet check, dock query, the director, the settings, the user load, the update check; the cat steps from the start", async () => {
    const { state, stage, image } = await mountApp();
    expect(calls()).toEqual([
      "resize_pet_window",
      "should_quiet_for_fullscreen",
      "current_window_dock",
      "set_always_on_top",
      "set_autostart",
      "release_window_dock",
      "current_desktop_user",
      "list_pet_conversations",
      "updater.check",
    ]);
    expect(state.director.isArmed).toBe(true);
    expect(stage().className).toBe("pet-stage is-idle");
    expect(stage().hasAttribute("data-pet-renderer")).toBe(false);
    expect(image()!.getAttribute("src")).toBe("./pet/pombiloo/petting/000.png");
    expect(image()!.alt).toBe("Quillet桌面宠物");
    await vi.advanceTimersByTimeAsync(152);
    expect(image()!.getAttribute("src")).toBe("./pet/pombiloo/petting/001.png");
  });

  it("the 10-second ticker repeats the quiet check", async () => {
    await mountApp();
    await vi.advanceTimersByTimeAsync(30000);
    expect(calls().filter((c) => c === "should_quiet_for_fullscreen")).toHaveLength(4);
  });

  it("the stage class follows each accepted request at once", async () => {
    const { stage } = await mountApp();
    window.__quilletReceive!({ event: "pet-mode", payload: "walk" });
    await vi.advanceTimersByTimeAsync(0);
    expect(stage().classList.contains("is-walk")).toBe(true);
    window.__quilletReceive!({ event: "pet-mode", payload: "dance" });
    await vi.advanceTimersByTimeAsync(0);
    expect(stage().classList.contains("is-idle")).toBe(true);
    // Director pick with random 0.5: rest (index 1 of curious, rest, roam).
    await vi.advanceTimersByTimeAsync(DIRECTOR_DELAY_MS);
    expect(stage().classList.contains("is-rest")).toBe(true);
  });

  it("a species change restarts the player on the dog; a behaviour change does not", async () => {
    const { state, image } = await mountApp();
    await vi.advanceTimersByTimeAsync(152 * 3);
    state.behavior.requestBehavior("happy", true);
    await vi.advanceTimersByTimeAsync(0);
    expect(state.framePlayer.frameIndex).toBe(3);
    state.appearance.setSpecies("custom");
    await vi.advanceTimersByTimeAsync(0);
    expect(state.framePlayer.frameIndex).toBe(3);
    state.appearance.setSpecies("pombiloo-dog");
    await vi.advanceTimersByTimeAsync(0);
    expect(image()!.getAttribute("src")).toBe("./pet-frames-dog/pombiloo-dog/idle/key-01.png");
    await vi.advanceTimersByTimeAsync(208);
    expect(image()!.getAttribute("src")).toBe("./pet-frames-dog/pombiloo-dog/idle/key-02.png");
  });

  it("the canvas takes over once custom frames are ready, and the image comes back without them", async () => {
    installFakeTransport({ load_custom_pet_animation_frames: { value: ["data:a", "data:b"] } });
    const drawn: string[] = [];
    const context = {
      canvas: { width: 280, height: 280 },
      clearRect() {},
      drawImage: (i: { src: string }) => drawn.push(i.src),
    };
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(context as never);
    // The player draws once the view has placed the canvas, which the test says when.
    const viewUpdates: Array<() => void> = [];
    const { state, stage } = await mountApp({
      customFrames: {
        loadImage: (src) =>
          src.startsWith("data:")
            ? Promise.resolve({ src, complete: true, naturalWidth: 10, naturalHeight: 10 })
            : Promise.reject(new Error("missing")),
        readPixels: () => null,
        composeFrame: (source) => ({ picture: source as never, x: 0, y: 0, width: 10, height: 10 }),
        afterViewUpdate: () => new Promise((resolve) => viewUpdates.push(resolve)),
        requestFrame: () => 0,
        cancelFrame: () => {},
      },
    });
    state.selection.set({ ...state.selection.currentPet, name: "团子", petIdentityId: "p1" }, null);
    state.setActiveCustomAnimation(
      toActiveCustomAnimation(
        { animationVersion: "v1", actions: { idle: "" }, frameActions: { idle: "/c/idle#frames=2&fps=24" } },
        "p1",
      ),
    );
    await flush();
    for (const resolve of viewUpdates.splice(0)) resolve();
    await flush();
    expect(root.querySelector("canvas.pet")?.getAttribute("aria-label")).toBe("Quillet桌面宠物");
    expect(root.querySelector("img.pet")).toBeNull();
    expect(stage().getAttribute("data-pet-renderer")).toBe("rife-frames");
    expect(document.title).toBe("Quillet · 24fps frames");
    expect(drawn).toEqual(["data:a"]);

    state.setActiveCustomAnimation(null);
    await flush();
    expect(root.querySelector("canvas.pet")).toBeNull();
    expect(root.querySelector("img.pet")).not.toBeNull();
    expect(stage().hasAttribute("data-pet-renderer")).toBe(false);
    expect(document.title).toBe("Quillet");
  });

  it("the director's look-ahead starts afresh only when the custom animation changes", () => {
    installFakeTransport({ load_custom_pet_animation_frames: { value: [] } });
    const state = new PetPageRoot({
      decode: () => Promise.resolve(),
      random: scriptedRandom([0, 0.99, 0.5]),
      customFrames: { loadImage: () => Promise.reject(new Error("missing")) },
      createClip: () => new Audio(),
    });
    const reset = vi.spyOn(state.director, "resetLookAhead");
    const record = (version: string) =>
      toActiveCustomAnimation(
        { animationVersion: version, actions: { idle: "" }, frameActions: { idle: "/c/idle#frames=2&fps=24" } },
        "p1",
      );
    // A pet without an animation selected again, as the pet list's refresh does.
    state.setActiveCustomAnimation(null);
    expect(reset).not.toHaveBeenCalled();
    state.setActiveCustomAnimation(record("v1"));
    state.setActiveCustomAnimation(record("v1"));
    expect(reset).toHaveBeenCalledTimes(1);
    state.setActiveCustomAnimation(record("v2"));
    state.setActiveCustomAnimation(null);
    state.setActiveCustomAnimation(null);
    expect(reset).toHaveBeenCalledTimes(3);
    state.customFrames.dispose();
  });

  it("the review panel needs a custom animation", async () => {
    const { state } = await mountApp();
    state.review.openAnimationReview();
    await vi.advanceTimersByTimeAsync(0);
    expect(state.panels.settingsError).toBe(REVIEW_NOT_READY);
    expect(root.querySelector(".animation-review-panel")).toBeNull();
  });

  it("review: opens on 静止, forces each choice, rests the director, Escape closes and re-arms", async () => {
    const { state, stage } = await mountApp();
    state.selection.set(
      { ...state.selection.currentPet, name: "团子", petIdentityId: "p1" },
      toActiveCustomAnimation({ animationVersion: "v1", actions: { idle: "" } }, "p1"),
    );
    state.behavior.requestBehavior("rest");
    state.review.openAnimationReview();
    await vi.advanceTimersByTimeAsync(0);
    const panel = () => root.querySelector(".animation-review-panel");
    expect(panel()?.querySelector(".animation-review-panel__current")?.textContent).toBe("团子 · 静止");
    expect(stage().classList.contains("is-idle")).toBe(true);
    expect(stage().classList.contains("is-panel-expanded")).toBe(true);
    expect(state.director.isArmed).toBe(false);

    const button = (label: string) =>
      [...panel()!.querySelectorAll("button")].find((b) => b.textContent === label) as HTMLButtonElement;
    button("警觉").click();
    await vi.advanceTimersByTimeAsync(0);
    expect(stage().classList.contains("is-alert")).toBe(true);
    expect(button("警觉").classList.contains("active")).toBe(true);
    button("敲键盘").click();
    await vi.advanceTimersByTimeAsync(0);
    expect(panel()?.querySelector(".animation-review-panel__current")?.textContent).toBe("团子 · 敲键盘");
    expect(stage().classList.contains("is-idle")).toBe(true);

    // Another part re-arming the director while the panel is open: its firing defers.
    state.director.scheduleDirector();
    await vi.advanceTimersByTimeAsync(DIRECTOR_DELAY_MS * 2);
    expect(stage().classList.contains("is-idle")).toBe(true);

    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await vi.advanceTimersByTimeAsync(0);
    expect(panel()).toBeNull();
    expect(state.director.isArmed).toBe(true);
  });

  it("unmounting clears every timer and listener", async () => {
    await mountApp();
    act(() => render(null, root));
    expect(vi.getTimerCount()).toBe(0);
    window.__quilletReceive!({ event: "pet-mode", payload: "walk" });
  });
});
