import { describe, expect, it } from "vitest";
import { animation, diagnostics, frameCalls, harness } from "./customFramesHarness";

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
    // The old pet's frames, rendered after its animation was replaced, are given back at once.
    expect(h.closed).toEqual(["data:old"]);
  });
});
