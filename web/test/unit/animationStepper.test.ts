import { describe, expect, it } from "vitest";
import { stepStateAnimations, type SteppedAnimation, type StepperClock } from "../../src/pet/render/animationStepper";

class FakeAnimation implements SteppedAnimation {
  paused = false;
  cancelled = false;
  get playState() {
    return this.cancelled ? "idle" : this.paused ? "paused" : "running";
  }
  constructor(
    readonly animationName: string,
    public currentTime: number | null,
    private readonly end: number,
  ) {}
  pause() {
    this.paused = true;
  }
  get effect() {
    return { getComputedTiming: () => ({ endTime: this.end }) };
  }
}

function fakeClock() {
  let now = 1000;
  const ticks = new Set<() => void>();
  const intervals: number[] = [];
  const clock: StepperClock = {
    now: () => now,
    every(ms, tick) {
      intervals.push(ms);
      ticks.add(tick);
      return () => ticks.delete(tick);
    },
  };
  const advance = (ms: number) => {
    now += ms;
    for (const tick of [...ticks]) tick();
  };
  return { clock, advance, intervals, running: () => ticks.size };
}

describe("stepStateAnimations", () => {
  it("pauses only the state animations and sets their time from where each stood", () => {
    const { clock, advance, intervals } = fakeClock();
    const rest = new FakeAnimation("pet-rest", 400, Infinity);
    const shadow = new FakeAnimation("pet-rest", null, Infinity);
    const notice = new FakeAnimation("notice-in", 50, 160);
    stepStateAnimations([rest, shadow, notice], 20, clock);
    expect([rest.paused, shadow.paused, notice.paused]).toEqual([true, true, false]);
    expect(intervals).toEqual([50]);
    advance(50);
    expect([rest.currentTime, shadow.currentTime, notice.currentTime]).toEqual([450, 50, 50]);
    advance(1000);
    expect([rest.currentTime, shadow.currentTime]).toEqual([1450, 1050]);
  });

  it("ends a finite animation at its end time and stops once every one has ended", () => {
    const { clock, advance, running } = fakeClock();
    const roam = new FakeAnimation("pet-roam", 0, 3000);
    const stretch = new FakeAnimation("pet-stretch", 2900, 3000);
    stepStateAnimations([roam, stretch], 24, clock);
    advance(200);
    expect(stretch.currentTime).toBe(3000);
    expect(roam.currentTime).toBe(200);
    advance(2900);
    expect(roam.currentTime).toBe(3000);
    expect(running()).toBe(0);
  });

  it("leaves the animations paused where they are once stopped, and does nothing without any", () => {
    const { clock, advance, running } = fakeClock();
    const happy = new FakeAnimation("pet-happy", 0, Infinity);
    const stop = stepStateAnimations([happy], 24, clock);
    advance(100);
    stop();
    advance(500);
    expect(happy).toMatchObject({ paused: true, currentTime: 100 });
    stepStateAnimations([new FakeAnimation("notice-in", 0, 160)], 24, clock);
    expect(running()).toBe(0);
  });

  it("lets go of an animation the browser cancelled, so that it is not brought back", () => {
    const { clock, advance, running } = fakeClock();
    const curious = new FakeAnimation("curious-look", 0, Infinity);
    stepStateAnimations([curious], 20, clock);
    advance(50);
    // The stage class changed: the browser cancelled the animation before the stepper was stopped.
    curious.cancelled = true;
    advance(50);
    expect(curious.currentTime).toBe(50);
    expect(running()).toBe(0);
  });
});
