import { describe, expect, it } from "vitest";
import { BehaviorState } from "../../src/pet/behavior/behaviorState";
import {
  BehaviorStateTable,
  canTransition,
  dockBaseState,
  normalizeBehaviorState,
} from "../../src/pet/behavior/stateTable";

describe("transition rule", () => {
  // [from, to, force, allowed]
  const cases: Array<[string, string, boolean, boolean]> = [
    ["idle", "curious", false, true],
    ["idle", "alert", false, true],
    ["idle", "eat", false, true],
    ["walk", "curious", false, false],
    ["walk", "rest", false, false],
    ["walk", "stretch", false, false],
    ["walk", "not-a-state", false, true],
    ["walk", "happy", false, true],
    ["happy", "curious", false, false],
    ["happy", "curious", true, true],
    ["rest", "roam", false, false],
    ["rest", "rest", false, true],
    ["alert", "eat", false, false],
    ["alert", "idle", false, true],
    ["eat", "dragged", false, false],
    ["eat", "dragged", true, true],
    ["eat", "alert", false, true],
    ["eat", "drink", false, false],
    ["dragged", "thrown", false, true],
    ["dragged", "groom", false, true],
    ["dragged", "curious", false, false],
    ["dragged", "happy", false, false],
    ["curious", "happy", false, true],
    ["unknown", "rest", false, true],
  ];
  it.each(cases)("%s -> %s (force %s) is %s", (from, to, force, allowed) => {
    expect(canTransition(from, to, force)).toBe(allowed);
  });

  it("holds 25 states and normalises unknown names to idle", () => {
    expect(Object.keys(BehaviorStateTable)).toHaveLength(25);
    expect(normalizeBehaviorState("typing")).toBe("idle");
    expect(normalizeBehaviorState("toString")).toBe("idle");
    expect(normalizeBehaviorState("roam")).toBe("roam");
  });

  it("gives the dock base states", () => {
    expect(["none", "top", "left", "right", "desktop_item", "x"].map(dockBaseState)).toEqual([
      "idle",
      "window_top",
      "window_side",
      "window_side",
      "desktop_item",
      "idle",
    ]);
  });
});

describe("requestBehavior", () => {
  it("forces typing to idle and answers true", () => {
    const state = new BehaviorState();
    state.requestBehavior("happy", true);
    expect(state.requestBehavior("typing", true)).toBe(true);
    expect(state.currentBehavior).toBe("idle");
  });

  it("leaves the state on refusal and notifies only on a change", () => {
    const state = new BehaviorState();
    let changes = 0;
    state.subscribe(() => changes++);
    expect(state.requestBehavior("rest")).toBe(true);
    expect(state.requestBehavior("rest")).toBe(true);
    expect(state.requestBehavior("roam")).toBe(false);
    expect(state.currentBehavior).toBe("rest");
    expect(changes).toBe(1);
  });

  it("after a walk refuses every pool pick until a forced request", () => {
    const state = new BehaviorState();
    state.requestBehavior("walk", true);
    for (const pick of ["curious", "rest", "roam"]) expect(state.requestBehavior(pick)).toBe(false);
    state.requestBehavior("happy", true);
    state.requestBehavior("idle", true);
    expect(state.requestBehavior("roam")).toBe(true);
  });
});
