// Per-pet views of custom-animation downloads, fed by "custom-animation-progress" events, with
// their removal timers and the text beside each progress bar.
import { Store } from "../../store";

export const READY_VIEW_MS = 2600;
export const FAILED_VIEW_MS = 6000;
export const DEFAULT_PROGRESS_MESSAGE = "正在准备专属动作";

export interface AnimationProgressView {
  visible: boolean;
  stage: string;
  percent: number;
  message: string;
  receivedBytes: number;
  totalBytes: number;
}

const HIDDEN: AnimationProgressView = Object.freeze({
  visible: false,
  stage: "",
  percent: 0,
  message: "",
  receivedBytes: 0,
  totalBytes: 0,
});

function numberOr0(value: unknown): number {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
}

export function progressViewOf(payload: Record<string, unknown>): AnimationProgressView {
  const message =
    typeof payload.message === "string" && payload.message !== "" ? payload.message : DEFAULT_PROGRESS_MESSAGE;
  return {
    visible: true,
    stage: typeof payload.stage === "string" ? payload.stage : "",
    percent: Math.min(100, Math.max(0, numberOr0(payload.percent))),
    message,
    receivedBytes: numberOr0(payload.receivedBytes),
    totalBytes: numberOr0(payload.totalBytes),
  };
}

function megabytes(bytes: number): string {
  return (bytes / 1024 / 1024).toFixed(1);
}

/** The text beside a progress bar: a percent, or the sizes in MB when the total is known. */
export function progressText(view: AnimationProgressView | undefined): string {
  if (!view) return "";
  if (view.stage === "extracting" || view.totalBytes === 0) return `${view.percent}%`;
  return `${megabytes(view.receivedBytes)} / ${megabytes(view.totalBytes)} MB`;
}

export class AnimationProgress extends Store {
  /** Pet key to its view; replaced by a new map on every change. */
  animationProgress: ReadonlyMap<string, AnimationProgressView> = new Map();
  currentPetProgress: AnimationProgressView = HIDDEN;
  private currentPetProgressKey = "";
  private readonly removalTimers = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(private readonly currentPetKey: () => string) {
    super();
  }

  /** True while a download view is on show: the pet window then counts as busy. */
  get busy(): boolean {
    if (this.currentPetProgress.visible) return true;
    for (const view of this.animationProgress.values()) if (view.visible) return true;
    return false;
  }

  viewOf(petKey: string): AnimationProgressView | undefined {
    return this.animationProgress.get(petKey);
  }

  onAnimationProgress(payload: unknown): void {
    if (!payload || typeof payload !== "object") return;
    const record = payload as Record<string, unknown>;
    const key = typeof record.petIdentityId === "string" ? record.petIdentityId : "";
    if (key === "") return;
    const view = progressViewOf(record);
    const next = new Map(this.animationProgress);
    next.set(key, view);
    this.animationProgress = next;
    if (key === this.currentPetKey()) {
      this.currentPetProgress = view;
      this.currentPetProgressKey = key;
    }
    if (view.stage === "ready") this.armRemoval(key, READY_VIEW_MS);
    else if (view.stage === "failed") this.armRemoval(key, FAILED_VIEW_MS);
    this.changed();
  }

  /**
   * A pet's sync has settled. When its last view never reached "ready" or "failed" (a failed
   * download that fell back to the cache sends neither), it is removed on the same timers.
   */
  onSyncSettled(petKey: string, succeeded: boolean): void {
    const view = this.animationProgress.get(petKey);
    if (!view || view.stage === "ready" || view.stage === "failed") return;
    this.armRemoval(petKey, succeeded ? READY_VIEW_MS : FAILED_VIEW_MS);
  }

  /** Another pet became current: the old pet's progress no longer speaks for the window. */
  onCurrentPetChanged(): void {
    if (this.currentPetProgressKey === this.currentPetKey()) return;
    this.hideCurrent();
    this.changed();
  }

  private hideCurrent(): void {
    this.currentPetProgress = HIDDEN;
    this.currentPetProgressKey = "";
  }

  private armRemoval(key: string, ms: number): void {
    const old = this.removalTimers.get(key);
    if (old !== undefined) clearTimeout(old);
    this.removalTimers.set(
      key,
      setTimeout(() => {
        this.removalTimers.delete(key);
        const next = new Map(this.animationProgress);
        next.delete(key);
        this.animationProgress = next;
        if (key === this.currentPetProgressKey || key === this.currentPetKey()) this.hideCurrent();
        this.changed();
      }, ms),
    );
  }

  dispose(): void {
    for (const timer of this.removalTimers.values()) clearTimeout(timer);
    this.removalTimers.clear();
  }
}
