// Plays the built-in pet's state animations (the CSS keyframes of the stage classes) at a fixed
// low rate instead of the display's. A running CSS animation makes the web view composite the
// window at every display frame, which on a machine without a GPU costs most of a core; paused
// animations whose time is set a few dozen times a second look the same to the eye and
// composite only when their time changes.

/** How often a state animation's picture changes, per second. */
export const STATE_ANIMATION_FPS = 20;

/** The keyframes of the stage classes (main.css); other animations run as the browser runs them. */
export const STATE_ANIMATIONS: ReadonlySet<string> = new Set([
  "walking-bob",
  "curious-look",
  "pet-stretch",
  "pet-rest",
  "pet-roam",
  "pet-happy",
]);

/** What the stepper needs of an animation: a CSS animation of the page, or a test's fake. */
export interface SteppedAnimation {
  readonly animationName?: string;
  /** "idle" once the browser has cancelled it (its stage class is gone). */
  readonly playState: string;
  currentTime: CSSNumberish | null;
  pause(): void;
  readonly effect: { getComputedTiming(): { endTime?: CSSNumberish } } | null;
}

export interface StepperClock {
  now(): number;
  every(ms: number, tick: () => void): () => void;
}

const pageClock: StepperClock = {
  now: () => performance.now(),
  every: (ms, tick) => {
    const timer = setInterval(tick, ms);
    return () => clearInterval(timer);
  },
};

function endOf(animation: SteppedAnimation): number {
  const end = animation.effect?.getComputedTiming().endTime;
  return typeof end === "number" ? end : Number.POSITIVE_INFINITY;
}

/**
 * Takes over the state animations among `animations`: each is paused and its time set from the
 * clock `fps` times a second, from where it stood, until it ends (an endless one until the
 * returned function is called, which leaves it paused where it is; the stage class that follows
 * replaces it). An animation the browser has cancelled is let go at once: setting the time of a
 * cancelled animation would bring it back, paused and no longer tied to any class, to be stepped
 * for ever by the next state's stepper. Nothing runs when none of them is a state animation.
 */
export function stepStateAnimations(
  animations: readonly SteppedAnimation[],
  fps = STATE_ANIMATION_FPS,
  clock: StepperClock = pageClock,
): () => void {
  const stepped = animations
    .filter((a) => a.animationName !== undefined && STATE_ANIMATIONS.has(a.animationName))
    .map((animation) => {
      const at = typeof animation.currentTime === "number" ? animation.currentTime : 0;
      animation.pause();
      return { animation, end: endOf(animation), startedAt: clock.now() - at };
    });
  if (stepped.length === 0) return () => {};
  let running = stepped;
  const stop = clock.every(1000 / fps, () => {
    const now = clock.now();
    running = running.filter(({ animation }) => animation.playState !== "idle");
    for (const { animation, end, startedAt } of running) {
      animation.currentTime = Math.min(now - startedAt, end);
    }
    running = running.filter(({ end, startedAt }) => now - startedAt < end);
    if (running.length === 0) stop();
  });
  return stop;
}

/** The animations running in and below `root` (none where the browser cannot list them). */
export function animationsIn(root: Element): SteppedAnimation[] {
  if (typeof root.getAnimations !== "function") return [];
  return root.getAnimations({ subtree: true }) as unknown as SteppedAnimation[];
}
