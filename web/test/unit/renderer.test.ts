import { describe, expect, it } from "vitest";
import {
  announceCanvasMode,
  announceImageMode,
  chooseRenderer,
  recordPetVideoDiagnostic,
  rendererMarker,
} from "../../src/pet/render/renderer";

const flush = () => new Promise((done) => setTimeout(done, 0));

describe("renderer choice", () => {
  it.each([
    [{ customActionSpec: null, canvasFirstFrame: "", frameLoadFailed: false }, "image"],
    [{ customActionSpec: {}, canvasFirstFrame: "", frameLoadFailed: false }, "image"],
    [{ customActionSpec: {}, canvasFirstFrame: "f0", frameLoadFailed: true }, "image"],
    [{ customActionSpec: null, canvasFirstFrame: "f0", frameLoadFailed: false }, "image"],
    [{ customActionSpec: {}, canvasFirstFrame: "f0", frameLoadFailed: false }, "canvas"],
  ])("%o draws with the %s", (inputs, kind) => {
    expect(chooseRenderer(inputs)).toBe(kind);
    expect(rendererMarker(kind as "canvas" | "image")).toBe(kind === "canvas" ? "rife-frames" : undefined);
  });
});

describe("announcements and diagnostics", () => {
  it("the canvas title is asked of the window too; the refusal is swallowed", async () => {
    announceCanvasMode();
    expect(document.title).toBe("Quillet · 24fps frames");
    announceImageMode();
    announceImageMode();
    await flush();
    expect(document.title).toBe("Quillet");
    expect(window.__quilletCalls).toEqual([
      { cmd: "window.set_title", args: { title: "Quillet · 24fps frames" } },
      { cmd: "window.set_title", args: { title: "Quillet" } },
    ]);
  });

  it("sends stage, source and detail without waiting, ignoring a failure", async () => {
    window.__quilletFakeAnswers!.record_pet_video_diagnostic = { error: "log folder missing" };
    recordPetVideoDiagnostic("playing-frames", "/cache/p1/idle", "frames=124; fps=24");
    await flush();
    expect(window.__quilletCalls).toEqual([
      {
        cmd: "record_pet_video_diagnostic",
        args: { stage: "playing-frames", source: "/cache/p1/idle", detail: "frames=124; fps=24" },
      },
    ]);
  });
});
