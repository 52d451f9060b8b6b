// The behaviour director: once a minute it picks a pool state, asks for it without force, holds
// it for the state's duration and then forces idle. A two-entry look-ahead of coming picks lets
// their custom frames load before they are needed.
import type { BehaviorState } from "../behavior/behaviorState";
import { behaviorDuration, IdleBehaviorPool } from "../behavior/stateTable";

export const DIRECTOR_DELAY_MS = 60000;
export const LOOK_AHEAD_LENGTH = 2;

export interface DirectorDeps {
  behavior: BehaviorState;
  /** Uniform in [0, 1). */
  random: () => number;
  /** True while a panel, a shown pet event or the fullscreen quiet makes the director wait. */
  isDeferred: () => boolean;
  /** Loads the custom frames a coming pick will show; failures are the loader's to ignore. */
  preloadPickFrames: (state: string) => void;
}

type Timer = ReturnType<typeof setTimeout>;

export class BehaviorDirector {
  private directorTimer: Timer | undefined;
  private behaviorHoldTimer: Timer | undefined;
  private readonly queue: string[] = [];

  constructor(private readonly deps: DirectorDeps) {}

  get behaviorLookAhead(): readonly string[] {
    return this.queue;
  }

  get isArmed(): boolean {
    return this.directorTimer !== undefined;
  }

  get isHolding(): boolean {
    return this.behaviorHoldTimer !== undefined;
  }

  /** Cancels both timers, refills the look-ahead and arms a full delay. */
  scheduleDirector(): void {
    this.cancelTimers();
    this.refillLookAhead();
    this.directorTimer = setTimeout(() => this.fire(), DIRECTOR_DELAY_MS);
  }

  cancelTimers(): void {
    if (this.directorTimer !== undefined) clearTimeout(this.directorTimer);
    this.directorTimer = undefined;
    this.cancelHold();
  }

  cancelHold(): void {
    if (this.behaviorHoldTimer !== undefined) clearTimeout(this.behaviorHoldTimer);
    this.behaviorHoldTimer = undefined;
  }

  nextQueuedBehavior(): string {
    this.refillLookAhead();
    const pick = this.queue.shift() as string;
    this.refillLookAhead();
    return pick;
  }

  refillLookAhead(): void {
    while (this.queue.length < LOOK_AHEAD_LENGTH) {
      const last = this.queue[this.queue.length - 1];
      const candidates = IdleBehaviorPool.filter((state) => state !== last);
      const index = Math.min(candidates.length - 1, Math.floor(this.deps.random() * candidates.length));
      this.queue.push(candidates[index]);
    }
    for (const state of this.queue) this.deps.preloadPickFrames(state);
  }

  /** Empties and refills the look-ahead; called when the active custom animation changes. */
  resetLookAhead(): void {
    this.queue.length = 0;
    this.refillLookAhead();
  }

  dispose(): void {
    this.cancelTimers();
  }

  private fire(): void {
    this.directorTimer = undefined;
    if (this.deps.isDeferred()) {
      this.scheduleDirector();
      return;
    }
    const pick = this.nextQueuedBehavior();
    if (!this.deps.behavior.requestBehavior(pick)) {
      this.scheduleDirector();
      return;
    }
    this.cancelHold();
    this.behaviorHoldTimer = setTimeout(() => {
      this.behaviorHoldTimer = undefined;
      this.deps.behavior.requestBehavior("idle", true);
      this.scheduleDirector();
    }, behaviorDuration(pick));
  }
}
