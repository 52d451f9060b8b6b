import { afterEach, describe, expect, it, vi } from "vitest";
import {
  createFrameComposer,
  frameCanvasSide,
  framePlacement,
  visibleBounds,
} from "../../src/pet/render/shadowedFrames";

describe("custom frames as drawn", () => {
  it.each([
    // side, ratio: canvas side in device pixels (the box and 32 CSS pixels each side).
    [280, 1, 344],
    [320, 2, 768],
    [220, 1.25, 355],
  ])("a %d px box at ratio %d has a %d px canvas", (side, ratio, pixels) => {
    expect(frameCanvasSide({ side, ratio })).toBe(pixels);
  });

  it.each([
    ["wide source, centred", 200, 100, 0, 280, 1, { x: 32, y: 102, width: 280, height: 140 }],
    // Enlarged 1.4 times: the offset moves by 1.4 times its source pixels.
    ["tall source, moved right", 100, 200, 10, 280, 1, { x: 116, y: 32, width: 140, height: 280 }],
    ["small box on a 2x display, moved left", 100, 100, -5, 220, 2, { x: 42, y: 64, width: 440, height: 440 }],
  ])("%s", (_name, width, height, offset, side, ratio, place) => {
    const placed = framePlacement(width, height, offset, { side, ratio });
    for (const [key, value] of Object.entries(place)) expect(placed[key as keyof typeof place]).toBeCloseTo(value, 9);
  });

  it("keeps the part of a frame with any alpha", () => {
    const data = new Uint8ClampedArray(8 * 6 * 4);
    expect(visibleBounds(data, 8, 6)).toBeNull();
    data[(1 * 8 + 3) * 4 + 3] = 1;
    data[(4 * 8 + 5) * 4 + 3] = 255;
    expect(visibleBounds(data, 8, 6)).toEqual({ x: 3, y: 1, width: 3, height: 4 });
  });

  describe("canvases", () => {
    afterEach(() => vi.restoreAllMocks());

    it("renders frames on canvases kept in memory, never GPU-backed ones", () => {
      // Every context a canvas is asked for, with its options.
      const asked: unknown[] = [];
      const readBack = (_x: number, _y: number, w: number, h: number) => ({
        data: new Uint8ClampedArray(w * h * 4).fill(255),
      });
      vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (
        this: HTMLCanvasElement,
        _kind,
        options,
      ) {
        asked.push(options);
        const target = { canvas: this, getImageData: readBack };
        return new Proxy(target, { get: (t, key) => (key in t ? t[key as keyof typeof t] : () => {}) }) as never;
      });
      const frame = createFrameComposer()({ naturalWidth: 180, naturalHeight: 180 }, 0, { side: 280, ratio: 1 });
      expect(frame.picture).not.toBeNull();
      // The scratch canvas, its reduced copy and the kept frame.
      expect(asked).toHaveLength(3);
      for (const options of asked) expect(options).toMatchObject({ willReadFrequently: true });
    });
  });
});
