import { describe, expect, it } from "vitest";
import { frameCentreOffset } from "../../src/pet/custom/frameCentring";
import { image, pixels } from "./customFramesHarness";

describe("frameCentreOffset", () => {
  const frame = image("f", 100, 100);
  it.each([
    ["centred pet", "idle", [[40, 10, 59, 90]], 0],
    ["pet at the far left is clamped", "idle", [[0, 0, 9, 99]], 18],
    ["pet a little right", "idle", [[50, 0, 69, 99]], -10],
    ["transparent picture", "idle", [], 0],
    // Petting: wide paws above, feet in the lowest 8 rows decide.
    [
      "petting by the feet band",
      "petting",
      [
        [0, 0, 99, 40],
        [60, 85, 69, 95],
      ],
      -15,
    ],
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
