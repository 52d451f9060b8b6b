import { describe, expect, it } from "vitest";
import { frameCanvasSide, framePlacement, visibleBounds } from "../../src/pet/render/shadowedFrames";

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
});
