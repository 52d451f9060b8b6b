// The custom frames under test: a CustomFrames whose pictures, renders, canvas and frame clock
// are fakes that record what they are asked, and the animation records and pixels it plays.
import type { ActiveCustomAnimation } from "../../src/pet/custom/animationRecord";
import { CustomFrames } from "../../src/pet/custom/customFrames";
import type { FrameImage } from "../../src/pet/custom/frameLoads";
import type { Pixels } from "../../src/pet/custom/frameCentring";
import type { FrameLayout, ShadowedFrame } from "../../src/pet/render/shadowedFrames";
import { installFakeTransport } from "../support/fakeTransport.js";

export function animation(frameActions: Record<string, string>, version = "v1"): ActiveCustomAnimation {
  return { petIdentityId: "pet-1", version, jobId: "", actions: {}, frameActions };
}

export function image(src: string, width = 100, height = 100): FrameImage {
  return { src, complete: true, naturalWidth: width, naturalHeight: height };
}

/** Pixels with the given opaque rectangles [x0, y0, x1, y1] (inclusive). */
export function pixels(width: number, height: number, boxes: number[][]): Pixels {
  const data = new Uint8ClampedArray(width * height * 4);
  for (const [x0, y0, x1, y1] of boxes) {
    for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) data[(y * width + x) * 4 + 3] = 255;
  }
  return { data, width, height };
}

export interface Harness {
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
export const sourceOf = (frame: ShadowedFrame) => (frame.picture as unknown as FrameImage).src;

export function harness(
  options: {
    answers?: Record<string, unknown>;
    failOwn?: boolean;
    failLoad?: (a: string) => boolean;
    readPixels?: (image: FrameImage) => Pixels | null;
    /** Bytes of rendered frames kept at most; a rendered frame holds 100 x 90 pixels. */
    keptFrameBytes?: number;
    now?: () => number;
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
      return {
        picture: { src, close: () => closed.push(src) } as never,
        x: 32 + offset,
        y: 40,
        width: 100,
        height: 90,
      };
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
    now: options.now ?? (() => 0),
    keptFrameBytes: options.keptFrameBytes,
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

export const frameCalls = (h: Harness) => h.calls.filter((c) => c.cmd === "load_custom_pet_animation_frames");
export const diagnostics = (h: Harness) =>
  h.calls.filter((c) => c.cmd === "record_pet_video_diagnostic").map((c) => (c.args as { stage: string }).stage);
