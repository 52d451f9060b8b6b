import { describe, expect, it } from "vitest";
import { customActionFor, parseFrameAction, toActiveCustomAnimation } from "../../src/pet/custom/animationRecord";
import { animation } from "./customFramesHarness";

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
