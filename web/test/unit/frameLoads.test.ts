import { describe, expect, it } from "vitest";
import { parseFrameAction } from "../../src/pet/custom/animationRecord";
import { animation, diagnostics, frameCalls, harness, pixels, sourceOf } from "./customFramesHarness";

describe("custom frame loads", () => {
  it("tries the pages' own files, then the native cache, and shares a load in flight", async () => {
    const h = harness();
    h.frames.setAnimation(animation({ idle: "r-idle#frames=3&fps=24" }));
    const sequence = parseFrameAction(h.frames.activeCustomAnimation, "idle")!;
    const [a, b] = await Promise.all([
      h.frames.loadCustomFrames("idle", sequence),
      h.frames.loadCustomFrames("idle", sequence),
    ]);
    expect(a).toBe(b);
    expect(a.first).toBe("data:f0");
    expect(a.frames.map(sourceOf)).toEqual(["data:f0", "data:f1", "data:f2"]);
    expect(h.loads.slice(0, 3)).toEqual([
      "./pet-custom/pet-1/v1/idle/0000.png",
      "./pet-custom/pet-1/v1/idle/0001.png",
      "./pet-custom/pet-1/v1/idle/0002.png",
    ]);
    expect(frameCalls(h)).toEqual([
      {
        cmd: "load_custom_pet_animation_frames",
        args: { petIdentityId: "pet-1", animationVersion: "v1", action: "idle" },
      },
    ]);
    // Finished loads are kept until the animation changes.
    await h.frames.loadCustomFrames("idle", sequence);
    expect(frameCalls(h)).toHaveLength(1);
    // Another version: the frames are loaded afresh. A fresh record of the same version keeps them.
    h.frames.setAnimation(animation({ idle: "r-idle#frames=3&fps=24" }));
    await h.frames.loadCustomFrames("idle", sequence);
    expect(frameCalls(h)).toHaveLength(1);
    h.frames.setAnimation(animation({ walk: "r-walk#frames=3&fps=24" }, "v2"));
    await h.flush();
    expect(frameCalls(h).map((c) => (c.args as { action: string }).action)).toEqual(["idle", "walk"]);
  });

  it("renders each frame once, as drawn, with frame 0's centring, and lets each source go", async () => {
    // Frame 0's pet stands at the far left: the offset is clamped to 18 % of its width.
    const h = harness({ readPixels: () => pixels(100, 100, [[0, 0, 9, 99]]) });
    h.frames.setLayout({ side: 320, ratio: 2 });
    h.frames.setAnimation(animation({ idle: "r-idle#frames=3&fps=24" }));
    const set = await h.frames.loadCustomFrames("idle", parseFrameAction(h.frames.activeCustomAnimation, "idle")!);
    expect(h.composed).toEqual(
      ["data:f0", "data:f1", "data:f2"].map((src) => ({ src, offset: 18, layout: { side: 320, ratio: 2 } })),
    );
    expect(set.layout).toEqual({ side: 320, ratio: 2 });
    expect(h.released).toEqual(["data:f0", "data:f1", "data:f2"]);
  });

  it("decodes and renders a picture that repeats within an action once, and plays it at each place", async () => {
    const h = harness({
      answers: {
        load_custom_pet_animation_frames: { value: ["data:a", "data:b", "data:a", "data:a", "data:c", "data:b"] },
      },
    });
    h.frames.setAnimation(animation({ idle: "r-idle#frames=6&fps=24" }));
    const set = await h.frames.loadCustomFrames("idle", parseFrameAction(h.frames.activeCustomAnimation, "idle")!);
    expect(h.composed.map((c) => c.src)).toEqual(["data:a", "data:b", "data:c"]);
    expect(h.loads.filter((a) => a.startsWith("data:"))).toEqual(["data:a", "data:b", "data:c"]);
    expect(set.frames.map(sourceOf)).toEqual(["data:a", "data:b", "data:a", "data:a", "data:c", "data:b"]);
    expect(set.frames[2]).toBe(set.frames[0]);
    expect(set.first).toBe("data:a");
    // What it holds counts each rendered picture once: three of 100 x 90.
    expect(set.bytes).toBe(3 * 100 * 90 * 4);
  });

  it("a frame that does not decode fails the load and gives back what was rendered", async () => {
    const h = harness({ failLoad: (a) => a === "data:f1" });
    h.frames.setAnimation(animation({ idle: "r-idle#frames=3&fps=24" }));
    await h.flush();
    await expect(
      h.frames.loadCustomFrames("idle", parseFrameAction(h.frames.activeCustomAnimation, "idle")!),
    ).rejects.toThrow("bad image");
    expect(h.closed).toContain("data:f0");
    await h.flush();
    expect(h.released).toEqual(expect.arrayContaining(["data:f0", "data:f2"]));
  });

  it("keeps the rendered frames of the four actions used last, never those on show", async () => {
    const h = harness();
    const actions = ["idle", "walk", "eat", "drink", "play", "alert"];
    h.frames.setAnimation(animation(Object.fromEntries(actions.map((a) => [a, `r-${a}#frames=1&fps=24`]))));
    h.frames.decide("idle", true);
    await h.flush();
    const load = (action: string) =>
      h.frames.loadCustomFrames(action, parseFrameAction(h.frames.activeCustomAnimation, action)!);
    for (const action of ["eat", "drink"]) await load(action);
    // walk, the least recently used, goes; idle is on show and stays.
    await load("play");
    await load("walk");
    expect(frameCalls(h).map((c) => (c.args as { action: string }).action)).toEqual([
      "idle",
      "walk",
      "eat",
      "drink",
      "play",
      "walk",
    ]);
    await load("idle");
    await load("alert");
    // Dropped, three frames each: walk (when play came), eat (when walk came back), drink.
    expect(h.closed).toHaveLength(9);
    await load("eat");
    await load("idle");
    expect(frameCalls(h)).toHaveLength(8);
  });

  it("keeps only the action on show when two would pass the bytes kept, and renders another when shown", async () => {
    // Room for one action of three different rendered pictures, not for two.
    const h = harness({ keptFrameBytes: 4 * 100 * 90 * 4 });
    const actions = ["idle", "walk", "eat"];
    h.frames.setAnimation(animation(Object.fromEntries(actions.map((a) => [a, `r-${a}#frames=3&fps=24`]))));
    const original = window.__quilletFakeTransport!.call;
    // For each frame request: the action and how many rendered frames were given back by then.
    const givenBackBefore: Array<[string, number]> = [];
    window.__quilletFakeTransport!.call = async (cmd, args) => {
      if (cmd === "load_custom_pet_animation_frames")
        givenBackBefore.push([(args as { action: string }).action, h.closed.length]);
      return original(cmd, args);
    };
    h.frames.decide("idle", true);
    await h.flush();
    // The walk preload would not fit beside idle: skipped.
    expect(frameCalls(h).map((c) => (c.args as { action: string }).action)).toEqual(["idle"]);
    h.frames.preloadPickFrames("eat");
    await h.flush();
    expect(frameCalls(h)).toHaveLength(1);
    // Shown, eat first makes room: idle's frames are given back before eat's are asked for.
    h.frames.decide("eat", true);
    await h.flush();
    expect(givenBackBefore.at(-1)).toEqual(["eat", 3]);
    expect(h.frames.canvasFirstFrame).toBe("data:f0");
    // idle, let go, is rendered again when it is shown, and plays.
    h.frames.decide("idle", true);
    await h.flush();
    expect(givenBackBefore).toEqual([
      ["idle", 0],
      ["eat", 3],
      ["idle", 6],
    ]);
    expect(diagnostics(h)).toEqual(["playing-frames", "playing-frames", "playing-frames"]);
    h.draws.length = 0;
    h.tick(41.7);
    expect(h.draws.map((d) => d.src)).toEqual(["data:f1"]);
  });

  it("stops rendering an action once another is shown in its place, then renders that one", async () => {
    let clock = 0;
    // Every reading of the clock is 10 ms on: a load lets the page draw after each frame.
    const h = harness({ keptFrameBytes: 4 * 100 * 90 * 4, now: () => (clock += 10) });
    const actions = ["idle", "walk", "eat"];
    h.frames.setAnimation(animation(Object.fromEntries(actions.map((a) => [a, `r-${a}#frames=3&fps=24`]))));
    h.frames.decide("idle", true);
    await h.flush();
    const original = window.__quilletFakeTransport!.call;
    window.__quilletFakeTransport!.call = async (cmd, args) => {
      // eat is shown while walk's frames are on their way.
      if (cmd === "load_custom_pet_animation_frames" && (args as { action: string }).action === "walk") {
        h.frames.decide("eat", true);
      }
      return original(cmd, args);
    };
    h.composed.length = 0;
    h.closed.length = 0;
    h.frames.decide("walk", true);
    await h.flush();
    await h.flush();
    // walk stopped after its first frame, which was given back with idle's three.
    expect(frameCalls(h).map((c) => (c.args as { action: string }).action)).toEqual(["idle", "walk", "eat"]);
    expect(h.composed).toHaveLength(1 + 3);
    expect(h.closed).toHaveLength(3 + 1);
    expect(diagnostics(h)).toEqual(["playing-frames", "playing-frames"]);
    expect(h.frames.customActionKey).toBe("eat");
    expect(h.frames.frameLoadFailed).toBe(false);
    // A quick switch on: walk, shown and left at once, is not loaded at all.
    h.frames.decide("walk", true);
    h.frames.decide("idle", true);
    await h.flush();
    expect(frameCalls(h).map((c) => (c.args as { action: string }).action)).toEqual(["idle", "walk", "eat", "idle"]);
  });

  it("loads one action at a time, the one to be shown before the preloads", async () => {
    const h = harness();
    h.frames.setAnimation(
      animation({
        idle: "r-idle#frames=1&fps=24",
        walk: "r-walk#frames=1&fps=24",
        eat: "r-eat#frames=1&fps=24",
        drink: "r-drink#frames=1&fps=24",
      }),
    );
    h.frames.preloadPickFrames("drink");
    h.frames.decide("eat", true);
    await h.flush();
    expect(frameCalls(h).map((c) => (c.args as { action: string }).action)).toEqual(["idle", "eat", "walk", "drink"]);
    expect(h.frames.canvasFirstFrame).toBe("data:f0");
  });

  it("does not remember a failed load", async () => {
    const h = harness({ answers: { load_custom_pet_animation_frames: { error: "专属动作帧为空" } } });
    h.frames.setAnimation(null);
    h.frames.activeCustomAnimation = animation({ idle: "r#frames=2&fps=24" });
    const sequence = parseFrameAction(h.frames.activeCustomAnimation, "idle")!;
    await expect(h.frames.loadCustomFrames("idle", sequence)).rejects.toBe("专属动作帧为空");
    await expect(h.frames.loadCustomFrames("idle", sequence)).rejects.toBe("专属动作帧为空");
    expect(frameCalls(h)).toHaveLength(2);
  });
});
