import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BehaviorState } from "../../src/pet/behavior/behaviorState";
import { BehaviorDirector, DIRECTOR_DELAY_MS } from "../../src/pet/director/director";
import { FullscreenQuietWatch } from "../../src/pet/director/fullscreenQuiet";
import { scriptedRandom, seededRandom } from "./random";

function setup(random: () => number = seededRandom(7)) {
  const behavior = new BehaviorState();
  const flags = { deferred: false };
  const preloads: string[] = [];
  const director = new BehaviorDirector({
    behavior,
    random,
    isDeferred: () => flags.deferred,
    preloadPickFrames: (state) => preloads.push(state),
  });
  const seen: string[] = [];
  behavior.subscribe(() => seen.push(behavior.currentBehavior));
  return { behavior, director, flags, preloads, seen };
}

const HOLD: Record<string, number> = { curious: 3200, rest: 5600, roam: 3200 };

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("director", () => {
  it("picks after 60 s, holds for the pick's duration, forces idle and re-arms a full minute", () => {
    // Queue: curious (0.0 of 3), then rest (0.0 of [rest, roam]), then curious again.
    const { behavior, director, seen } = setup(scriptedRandom([0, 0, 0, 0]));
    director.scheduleDirector();
    expect(director.behaviorLookAhead).toEqual(["curious", "rest"]);
    vi.advanceTimersByTime(DIRECTOR_DELAY_MS - 1);
    expect(behavior.currentBehavior).toBe("idle");
    vi.advanceTimersByTime(1);
    expect(behavior.currentBehavior).toBe("curious");
    expect(director.isArmed).toBe(false);
    vi.advanceTimersByTime(HOLD.curious - 1);
    expect(behavior.currentBehavior).toBe("curious");
    vi.advanceTimersByTime(1);
    expect(behavior.currentBehavior).toBe("idle");
    expect(director.isArmed).toBe(true);
    vi.advanceTimersByTime(DIRECTOR_DELAY_MS - 1);
    expect(behavior.currentBehavior).toBe("idle");
    vi.advanceTimersByTime(1);
    expect(behavior.currentBehavior).toBe("rest");
    vi.advanceTimersByTime(HOLD.rest);
    expect(seen).toEqual(["curious", "idle", "rest", "idle"]);
  });

  it("defers a whole delay while a panel is open, without using up a pick", () => {
    const { behavior, director, flags } = setup();
    director.scheduleDirector();
    const queued = [...director.behaviorLookAhead];
    flags.deferred = true;
    vi.advanceTimersByTime(DIRECTOR_DELAY_MS * 3);
    expect(behavior.currentBehavior).toBe("idle");
    expect(director.behaviorLookAhead).toEqual(queued);
    flags.deferred = false;
    vi.advanceTimersByTime(DIRECTOR_DELAY_MS - 1);
    expect(behavior.currentBehavior).toBe("idle");
    vi.advanceTimersByTime(1);
    expect(behavior.currentBehavior).toBe(queued[0]);
  });

  it("uses up a refused pick during a drag and re-arms for another minute", () => {
    const { behavior, director } = setup();
    director.scheduleDirector();
    const [first, second] = director.behaviorLookAhead;
    behavior.requestBehavior("dragged", true);
    vi.advanceTimersByTime(DIRECTOR_DELAY_MS);
    expect(behavior.currentBehavior).toBe("dragged");
    expect(director.behaviorLookAhead[0]).toBe(second);
    expect(director.behaviorLookAhead[0]).not.toBe(first);
    expect(director.isArmed).toBe(true);
    behavior.requestBehavior("idle", true);
    vi.advanceTimersByTime(DIRECTOR_DELAY_MS);
    expect(behavior.currentBehavior).toBe(second);
  });

  it("a hold that runs out during a drag forces idle and re-arms", () => {
    const { behavior, director } = setup();
    director.scheduleDirector();
    vi.advanceTimersByTime(DIRECTOR_DELAY_MS);
    const pick = behavior.currentBehavior;
    behavior.requestBehavior("dragged", true);
    vi.advanceTimersByTime(HOLD[pick]);
    expect(behavior.currentBehavior).toBe("idle");
    expect(director.isArmed).toBe(true);
  });

  it("scheduleDirector cancels a running hold and restarts the full minute", () => {
    const { behavior, director } = setup();
    director.scheduleDirector();
    vi.advanceTimersByTime(DIRECTOR_DELAY_MS);
    expect(director.isHolding).toBe(true);
    director.scheduleDirector();
    expect(director.isHolding).toBe(false);
    vi.advanceTimersByTime(10000);
    expect(behavior.currentBehavior).not.toBe("idle"); // the hold no longer ends it
  });

  it("cancelTimers leaves nothing armed", () => {
    const { behavior, director } = setup();
    director.scheduleDirector();
    director.cancelTimers();
    vi.advanceTimersByTime(DIRECTOR_DELAY_MS * 5);
    expect(behavior.currentBehavior).toBe("idle");
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([1, 2, 3, 42, 1234])("consecutive picks differ and the queue stays two long (seed %i)", (seed) => {
    const { director } = setup(seededRandom(seed));
    const picks: string[] = [];
    for (let i = 0; i < 200; i++) {
      picks.push(director.nextQueuedBehavior());
      expect(director.behaviorLookAhead).toHaveLength(2);
      expect(director.behaviorLookAhead[0]).not.toBe(director.behaviorLookAhead[1]);
    }
    for (let i = 1; i < picks.length; i++) expect(picks[i]).not.toBe(picks[i - 1]);
    expect(new Set(picks)).toEqual(new Set(["curious", "rest", "roam"]));
  });

  it("preloads both queued entries on every refill; a reset may repeat the last pick", () => {
    const { director, preloads } = setup(scriptedRandom([0, 0, 0, 0, 0, 0]));
    director.refillLookAhead();
    expect(preloads).toEqual(["curious", "rest"]);
    preloads.length = 0;
    director.refillLookAhead();
    expect(preloads).toEqual(["curious", "rest"]);
    expect(director.nextQueuedBehavior()).toBe("curious");
    director.resetLookAhead();
    expect(director.behaviorLookAhead).toEqual(["curious", "rest"]);
  });
});

describe("fullscreen quiet watch", () => {
  it("changes nothing while the shell answers false", async () => {
    const { behavior, director } = setup();
    const watch = new FullscreenQuietWatch(behavior, director, () => true);
    director.scheduleDirector();
    await watch.checkFullscreenQuiet();
    expect(watch.fullscreenQuiet).toBe(false);
    expect(director.isArmed).toBe(true);
    expect(window.__quilletCalls!.map((c) => c.cmd)).toEqual(["should_quiet_for_fullscreen"]);
  });

  it("goes quiet and back: drops and restores always-on-top and rests the director", async () => {
    const { behavior, director } = setup();
    const watch = new FullscreenQuietWatch(behavior, director, () => true);
    director.scheduleDirector();
    behavior.requestBehavior("rest");
    window.__quilletFakeAnswers!.should_quiet_for_fullscreen = { value: true };
    await watch.checkFullscreenQuiet();
    expect(watch.fullscreenQuiet).toBe(true);
    expect(director.isArmed).toBe(false);
    expect(behavior.currentBehavior).toBe("idle");
    window.__quilletFakeAnswers!.should_quiet_for_fullscreen = { value: false };
    await watch.checkFullscreenQuiet();
    expect(director.isArmed).toBe(true);
    const onTop = window.__quilletCalls!.filter((c) => c.cmd === "set_always_on_top").map((c) => c.args);
    expect(onTop).toEqual([{ enabled: false }, { enabled: true }]);
  });

  it("ignores a rejected check", async () => {
    const { behavior, director } = setup();
    const watch = new FullscreenQuietWatch(behavior, director, () => true);
    window.__quilletFakeAnswers!.should_quiet_for_fullscreen = { error: "boom" };
    await expect(watch.checkFullscreenQuiet()).resolves.toBeUndefined();
    expect(watch.fullscreenQuiet).toBe(false);
  });
});
