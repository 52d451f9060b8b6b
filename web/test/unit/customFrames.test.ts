import { describe, expect, it } from "vitest";
import {
  customActionFor,
  parseFrameAction,
  toActiveCustomAnimation,
  type ActiveCustomAnimation,
} from "../../src/pet/custom/animationRecord";
import { CustomFrames, frameCentreOffset, type FrameImage, type Pixels } from "../../src/pet/custom/customFrames";
import type { FrameLayout, ShadowedFrame } from "../../src/pet/render/shadowedFrames";
import { installFakeTransport } from "../support/fakeTransport.js";

function animation(frameActions: Record<string, string>, version = "v1"): ActiveCustomAnimation {
  return { petIdentityId: "pet-1", version, jobId: "", actions: {}, frameActions };
}

describe("custom animation record", () => {
  it("converts local roots to asset addresses and keeps the frame part", () => {
    const record = toActiveCustomAnimation(
      {
        animationVersion: "v7",
        actions: { idle: "", remote: "https://cdn.example/a.png", local: "/c/a.png" },
        frameActions: { idle: "/cache/p/v7/idle#frames=124&fps=24", remote: "https://cdn.example/x#frames=2&fps=24" },
      },
      "pet-9",
    );
    expect(record).toEqual({
      petIdentityId: "pet-9",
      version: "v7",
      jobId: "",
      actions: {
        idle: "asset://localhost/",
        remote: "https://cdn.example/a.png",
        local: "asset://localhost/%2Fc%2Fa.png",
      },
      frameActions: {
        idle: "asset://localhost/%2Fcache%2Fp%2Fv7%2Fidle#frames=124&fps=24",
        remote: "asset://localhost/https%3A%2F%2Fcdn.example%2Fx#frames=2&fps=24",
      },
    });
  });

  it.each([
    ["root#frames=124&fps=24", { root: "root", count: 124, fps: 24 }],
    ["a#frames=1&fps=2#frames=3&fps=4", { root: "a#frames=1&fps=2", count: 3, fps: 4 }],
    ["#frames=0&fps=12", { root: "", count: 0, fps: 12 }],
    ["root#frames=&fps=24", null],
    ["root#frames=3&fps=24 ", null],
    ["root", null],
  ])("parses %j", (value, sequence) => {
    expect(parseFrameAction(animation({ idle: value }), "idle")).toEqual(sequence);
  });

  it("falls back to the plain actions entry and ignores inherited names", () => {
    const record = { ...animation({ walk: "" }), actions: { walk: "w#frames=2&fps=24" } };
    expect(parseFrameAction(record, "walk")?.root).toBe("w");
    expect(parseFrameAction(record, "toString")).toBeNull();
    expect(parseFrameAction(null, "walk")).toBeNull();
  });

  it.each([
    ["idle", "idle"],
    ["window_side", "idle"],
    ["walk", "walk"],
    ["curious", "alert"],
    ["land", "alert"],
    ["roam", "play"],
    ["fall", "play"],
    ["rest", "sleep"],
    ["happy", "petting"],
    ["eat", "eat"],
    ["typing", "idle"],
  ])("shows animation %s with custom action %s", (anim, action) => {
    expect(customActionFor(anim)).toBe(action);
  });
});

function image(src: string, width = 100, height = 100): FrameImage {
  return { src, complete: true, naturalWidth: width, naturalHeight: height };
}

/** Pixels with the given opaque rectangles [x0, y0, x1, y1] (inclusive). */
function pixels(width: number, height: number, boxes: number[][]): Pixels {
  const data = new Uint8ClampedArray(width * height * 4);
  for (const [x0, y0, x1, y1] of boxes) {
    for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) data[(y * width + x) * 4 + 3] = 255;
  }
  return { data, width, height };
}

describe("frameCentreOffset", () => {
  const frame = image("f", 100, 100);
  it.each([
    ["centred pet", "idle", [[40, 10, 59, 90]], 0],
    ["pet at the far left is clamped", "idle", [[0, 0, 9, 99]], 18],
    ["pet a little right", "idle", [[50, 0, 69, 99]], -10],
    ["transparent picture", "idle", [], 0],
    // Petting: wide paws above, feet in the lowest 8 rows decide.
    ["petting by the feet band", "petting", [[0, 0, 99, 40], [60, 85, 69, 95]], -15],
  ])("%s", (_name, action, boxes, expected) => {
    expect(frameCentreOffset(action, frame, () => pixels(100, 100, boxes))).toBe(expected);
  });

  it("gives 0 when the pixels cannot be read", () => {
    expect(
      frameCentreOffset("idle", frame, () => {
        throw new Error("tainted");
      }),
    ).toBe(0);
    expect(frameCentreOffset("idle", image("z", 0, 0), () => pixels(1, 1, [[0, 0, 0, 0]]))).toBe(0);
  });
});

interface Harness {
  frames: CustomFrames;
  calls: ReturnType<typeof installFakeTransport>;
  draws: Array<{ src: string; x: number }>;
  /** Every call on the canvas's context, in order. */
  drawing: unknown[][];
  context: { canvas: { width: number; height: number } };
  tick: (time: number) => void;
  loads: string[];
  /** Sources given back once rendered. */
  released: string[];
  /** Rendered frames given back. */
  closed: string[];
  /** What each frame was rendered for: source, offset, layout. */
  composed: Array<{ src: string; offset: number; layout: FrameLayout }>;
  flush: () => Promise<void>;
}

/** The source a fake rendered frame came from. */
const sourceOf = (frame: ShadowedFrame) => (frame.picture as unknown as FrameImage).src;

function harness(
  options: {
    answers?: Record<string, unknown>;
    failOwn?: boolean;
    failLoad?: (a: string) => boolean;
    readPixels?: (image: FrameImage) => Pixels | null;
  } = {},
): Harness {
  const calls = installFakeTransport({
    load_custom_pet_animation_frames: { value: ["data:f0", "data:f1", "data:f2"] },
    ...(options.answers ?? {}),
  } as never);
  const draws: Array<{ src: string; x: number }> = [];
  const drawing: unknown[][] = [];
  const loads: string[] = [];
  const released: string[] = [];
  const closed: string[] = [];
  const composed: Harness["composed"] = [];
  let pending: ((time: number) => void) | undefined;
  const context = {
    canvas: { width: 280, height: 280 },
    clearRect: (...args: number[]) => drawing.push(["clearRect", ...args]),
    drawImage: (img: FrameImage, ...args: number[]) => {
      drawing.push(["drawImage", img.src, ...args]);
      draws.push({ src: img.src, x: args[0] });
    },
    globalAlpha: 1,
  };
  const canvas = { getContext: () => context } as unknown as HTMLCanvasElement;
  const frames = new CustomFrames({
    loadImage: (address) => {
      loads.push(address);
      if (address.startsWith("./pet-custom/") && options.failOwn !== false) return Promise.reject(new Error("404"));
      if (options.failLoad?.(address)) return Promise.reject(new Error("bad image"));
      return Promise.resolve({ ...image(address), release: () => released.push(address) });
    },
    readPixels: options.readPixels ?? (() => null),
    // A rendered frame stands for its source, placed by the centring offset.
    composeFrame: (source, offset, layout) => {
      const src = (source as FrameImage).src;
      composed.push({ src, offset, layout });
      return { picture: { src, close: () => closed.push(src) } as never, x: 32 + offset, y: 40, width: 100, height: 90 };
    },
    yieldToPage: () => Promise.resolve(),
    afterViewUpdate: () => Promise.resolve(),
    requestFrame: (callback) => {
      pending = callback;
      return 1;
    },
    cancelFrame: () => {
      pending = undefined;
    },
    now: () => 0,
  });
  frames.attachCanvas(canvas);
  return {
    frames,
    calls,
    draws,
    drawing,
    context,
    loads,
    released,
    closed,
    composed,
    tick: (time) => {
      const callback = pending;
      pending = undefined;
      callback?.(time);
    },
    flush: async () => {
      for (let i = 0; i < 50; i++) await Promise.resolve();
    },
  };
}

const frameCalls = (h: Harness) => h.calls.filter((c) => c.cmd === "load_custom_pet_animation_frames");
const diagnostics = (h: Harness) =>
  h.calls.filter((c) => c.cmd === "record_pet_video_diagnostic").map((c) => (c.args as { stage: string }).stage);

describe("custom frame loads", () => {
  it("tries the pages' own files, then the native cache, and shares a load in flight", async () => {
    const h = harness();
    h.frames.setAnimation(animation({ idle: "r-idle#frames=3&fps=24" }));
    const sequence = parseFrameAction(h.frames.activeCustomAnimation, "idle")!;
    const [a, b] = await Promise.all([h.frames.loadCustomFrames("idle", sequence), h.frames.loadCustomFrames("idle", sequence)]);
    expect(a).toBe(b);
    expect(a.first).toBe("data:f0");
    expect(a.frames.map(sourceOf)).toEqual(["data:f0", "data:f1", "data:f2"]);
    expect(h.loads.slice(0, 3)).toEqual([
      "./pet-custom/pet-1/v1/idle/0000.png",
      "./pet-custom/pet-1/v1/idle/0001.png",
      "./pet-custom/pet-1/v1/idle/0002.png",
    ]);
    expect(frameCalls(h)).toEqual([
      { cmd: "load_custom_pet_animation_frames", args: { petIdentityId: "pet-1", animationVersion: "v1", action: "idle" } },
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
      answers: { load_custom_pet_animation_frames: { value: ["data:a", "data:b", "data:a", "data:a", "data:c", "data:b"] } },
    });
    h.frames.setAnimation(animation({ idle: "r-idle#frames=6&fps=24" }));
    const set = await h.frames.loadCustomFrames("idle", parseFrameAction(h.frames.activeCustomAnimation, "idle")!);
    expect(h.composed.map((c) => c.src)).toEqual(["data:a", "data:b", "data:c"]);
    expect(h.loads.filter((a) => a.startsWith("data:"))).toEqual(["data:a", "data:b", "data:c"]);
    expect(set.frames.map(sourceOf)).toEqual(["data:a", "data:b", "data:a", "data:a", "data:c", "data:b"]);
    expect(set.frames[2]).toBe(set.frames[0]);
    expect(set.first).toBe("data:a");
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
      "idle", "walk", "eat", "drink", "play", "walk",
    ]);
    await load("idle");
    await load("alert");
    // Dropped, three frames each: walk (when play came), eat (when walk came back), drink.
    expect(h.closed).toHaveLength(9);
    await load("eat");
    await load("idle");
    expect(frameCalls(h)).toHaveLength(8);
  });

  it("loads one action at a time, the one to be shown before the preloads", async () => {
    const h = harness();
    h.frames.setAnimation(
      animation({ idle: "r-idle#frames=1&fps=24", walk: "r-walk#frames=1&fps=24", eat: "r-eat#frames=1&fps=24", drink: "r-drink#frames=1&fps=24" }),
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

describe("canvas playback", () => {
  it("plays at 24 frames a second whatever the announced rate, and loops", async () => {
    const h = harness();
    h.frames.setAnimation(animation({ idle: "r-idle#frames=3&fps=12" }));
    h.frames.decide("idle", true);
    await h.flush();
    expect(h.frames.canvasFirstFrame).toBe("data:f0");
    expect(diagnostics(h)).toEqual(["playing-frames"]);
    expect(h.calls.find((c) => c.cmd === "record_pet_video_diagnostic")?.args).toEqual({
      stage: "playing-frames",
      source: "r-idle",
      detail: "frames=3; fps=24",
    });
    for (const t of [10, 30, 41.7, 60, 83.4, 100, 125.1]) h.tick(t);
    // Frame n is on show from half a frame before n/24 s to half a frame after.
    expect(h.draws.map((d) => d.src)).toEqual(["data:f0", "data:f1", "data:f2", "data:f0"]);
    expect(document.title).toBe("Quillet · 24fps frames");
  });

  it("draws each step as one unscaled copy, clearing only what the last frame covered", async () => {
    const h = harness();
    h.frames.setAnimation(animation({ idle: "r-idle#frames=3&fps=24" }));
    h.frames.decide("idle", true);
    await h.flush();
    h.tick(41.7);
    // The canvas is the pet's box and the shadow's reach, 280 + 2 x 32, cleared whole at first.
    expect(h.drawing).toEqual([
      ["clearRect", 0, 0, 344, 344],
      ["drawImage", "data:f0", 32, 40],
      ["clearRect", 32, 40, 100, 90],
      ["drawImage", "data:f1", 32, 40],
    ]);
  });

  it("another pet size or display scale renders the frames again and restarts on them", async () => {
    const h = harness();
    const canvas = { width: 0, height: 0, getContext: () => h.context } as unknown as HTMLCanvasElement;
    h.frames.attachCanvas(canvas);
    h.frames.setAnimation(animation({ idle: "r-idle#frames=3&fps=24", walk: "r-walk#frames=3&fps=24" }));
    h.frames.decide("idle", true);
    await h.flush();
    expect([canvas.width, canvas.height]).toEqual([344, 344]);
    h.frames.setLayout({ side: 280, ratio: 1 });
    await h.flush();
    expect(frameCalls(h)).toHaveLength(2);
    h.frames.setLayout({ side: 220, ratio: 2 });
    await h.flush();
    expect([canvas.width, canvas.height]).toEqual([568, 568]);
    expect(diagnostics(h)).toEqual(["playing-frames", "playing-frames"]);
    expect(h.composed.filter((c) => c.layout.side === 220).map((c) => c.src)).toHaveLength(6);
    // Every frame of the first size is given back: those on show once the new ones play.
    expect(h.closed).toHaveLength(6);
  });

  it("keeps playing across states that show the same action, restarts for another", async () => {
    const h = harness();
    h.frames.setAnimation(animation({ idle: "r-idle#frames=3&fps=24", petting: "r-pet#frames=3&fps=24" }));
    h.frames.decide("idle", true);
    await h.flush();
    h.frames.decide("window_top", true);
    await h.flush();
    expect(diagnostics(h)).toHaveLength(1);
    h.frames.decide("happy", true);
    await h.flush();
    expect(diagnostics(h)).toHaveLength(2);
    expect(h.frames.customActionKey).toBe("petting");
  });

  it("stops the canvas when the action has no frames", async () => {
    const h = harness();
    h.frames.setAnimation(animation({ idle: "r-idle#frames=3&fps=24" }));
    h.frames.decide("idle", true);
    await h.flush();
    h.frames.decide("eat", true);
    expect(h.frames.customActionSpec).toBeNull();
    expect(h.frames.canvasFirstFrame).toBe("");
  });

  it("fails without the command for 0 announced frames, and without a diagnostic", async () => {
    const h = harness();
    h.frames.setAnimation(animation({ idle: "r-idle#frames=0&fps=24" }));
    h.frames.decide("idle", true);
    await h.flush();
    expect(h.frames.frameLoadFailed).toBe(true);
    expect(h.frames.canvasFirstFrame).toBe("");
    expect(frameCalls(h)).toHaveLength(0);
    expect(diagnostics(h)).toEqual([]);
  });

  it("reports a failed load once and tries the same action again at the next decision", async () => {
    const h = harness({ failLoad: (a) => a === "data:f1" });
    h.frames.setAnimation(animation({ idle: "r-idle#frames=3&fps=24" }));
    h.frames.decide("idle", true);
    await h.flush();
    expect(h.frames.frameLoadFailed).toBe(true);
    expect(h.calls.filter((c) => c.cmd === "record_pet_video_diagnostic").map((c) => c.args)).toEqual([
      { stage: "frame-load-error", source: "r-idle", detail: "Error: bad image" },
    ]);
    h.frames.decide("window_side", true);
    await h.flush();
    expect(frameCalls(h).length).toBeGreaterThan(1);
  });

  it("lets only the newest start draw when a pet switch overtakes a load", async () => {
    let release: (() => void) | undefined;
    const h = harness();
    const slow = new Promise<void>((resolve) => (release = resolve));
    const original = window.__quilletFakeTransport!.call;
    window.__quilletFakeTransport!.call = async (cmd, args) => {
      if (cmd === "load_custom_pet_animation_frames" && (args as { petIdentityId: string }).petIdentityId === "old") {
        await slow;
        return ["data:old"];
      }
      return original(cmd, args);
    };
    h.frames.setAnimation({ ...animation({ idle: "old-idle#frames=1&fps=24" }), petIdentityId: "old" });
    h.frames.decide("idle", true);
    await h.flush();
    h.frames.setAnimation(animation({ idle: "new-idle#frames=3&fps=24" }));
    h.frames.decide("idle", true);
    await h.flush();
    release!();
    await h.flush();
    expect(h.draws.map((d) => d.src)).toEqual(["data:f0"]);
    expect(h.frames.canvasFirstFrame).toBe("data:f0");
  });
});
