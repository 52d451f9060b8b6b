// The shared state of the pet window's page, one instance per App, and its mounting order.
import { invoke, listen, type UnlistenFn } from "../framework/core";
import { BehaviorState } from "./behavior/behaviorState";
import { BehaviorDirector } from "./director/director";
import { FullscreenQuietWatch } from "./director/fullscreenQuiet";
import { selectFrameSet, type FrameSet } from "./frames/frameSets";
import { PngFramePlayer, type FrameDecoder } from "./frames/pngFramePlayer";
import { AnimationReviewPanel } from "./render/reviewPanel";
import { createUpdateActivity } from "../updateActivity";
import { AppearanceState, CustomFramesState, PanelFlags, PetSelectionState } from "./shared/slots";

export const TICKER_MS = 10000;

export interface PetWindowOptions {
  random?: () => number;
  decode?: FrameDecoder;
}

export class PetWindowState {
  readonly behavior = new BehaviorState();
  readonly selection = new PetSelectionState();
  readonly customFrames = new CustomFramesState();
  readonly appearance = new AppearanceState();
  readonly panels = new PanelFlags();
  readonly director: BehaviorDirector;
  readonly quietWatch: FullscreenQuietWatch;
  readonly framePlayer: PngFramePlayer;
  readonly review: AnimationReviewPanel;
  /** The "alwaysOnTop" setting; the settings store keeps it. */
  alwaysOnTop = true;

  private readonly cleanups: Array<() => void> = [];
  private mounted = false;
  private playerSet: FrameSet | undefined;

  constructor(options: PetWindowOptions = {}) {
    this.director = new BehaviorDirector({
      behavior: this.behavior,
      random: options.random ?? Math.random,
      isDeferred: () => this.directorDeferred(),
      preloadPickFrames: (state) => this.customFrames.preloadPickFrames(state),
    });
    this.quietWatch = new FullscreenQuietWatch(this.behavior, this.director, () => this.alwaysOnTop);
    this.framePlayer = new PngFramePlayer({ selectedSet: () => this.selectedFrameSet(), decode: options.decode });
    this.review = new AnimationReviewPanel(this.behavior, this.director, this.selection, this.panels);
    this.director.refillLookAhead();
  }

  selectedFrameSet(): FrameSet {
    return selectFrameSet(this.appearance.species, this.behavior.displayState);
  }

  get anyPanelOpen(): boolean {
    const p = this.panels;
    return p.loginOpen || p.petPickerOpen || p.settingsOpen || p.aboutOpen || this.review.shown;
  }

  /** Waits while a pet event is shown (never here), in fullscreen quiet, or with a panel open. */
  private directorDeferred(): boolean {
    const p = this.panels;
    return (
      this.quietWatch.fullscreenQuiet || p.loginOpen || p.petPickerOpen || p.settingsOpen || this.review.shown
    );
  }

  /** Sets the page up, in the order the page's parts rely on. */
  async mount(): Promise<void> {
    if (this.mounted) return;
    this.mounted = true;

    // The busy tracker handle: busy only while custom-animation progress is on show.
    const activity = createUpdateActivity("desktop-main");
    activity.setBusy(false);
    this.track(() => activity.dispose());

    // Event listeners.
    this.track(listen<unknown>("pet-mode", (payload) => {
      this.behavior.requestBehavior(typeof payload === "string" ? payload : "", true);
    }));
    // Simulated pet events are not shown by the pet window.
    this.track(listen("pet-event", () => {}));
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && this.review.shown) this.review.closeAnimationReview();
    };
    window.addEventListener("keydown", onKey);
    this.track(() => window.removeEventListener("keydown", onKey));

    // The built-in frame player runs from the start and restarts whenever its set changes.
    const followSet = () => {
      const set = this.selectedFrameSet();
      if (set === this.playerSet) return;
      this.playerSet = set;
      void this.framePlayer.restart();
    };
    this.track(this.appearance.subscribe(followSet));
    this.track(this.behavior.subscribe(followSet));
    this.track(() => this.framePlayer.dispose());
    followSet();
    const onVisibility = () => this.framePlayer.setPaused(document.visibilityState === "hidden");
    document.addEventListener("visibilitychange", onVisibility);
    this.track(() => document.removeEventListener("visibilitychange", onVisibility));
    onVisibility();

    // The 10-second ticker: fullscreen quiet check.
    const ticker = setInterval(() => void this.quietWatch.checkFullscreenQuiet(), TICKER_MS);
    this.track(() => clearInterval(ticker));
    this.track(() => this.director.dispose());

    // First quiet check (not awaited), the dock query, then the first arming of the director.
    void this.quietWatch.checkFullscreenQuiet();
    try {
      await invoke("current_window_dock");
    } catch {
      // The pet stays undocked.
    }
    if (!this.mounted) return;
    this.director.scheduleDirector();
  }

  unmount(): void {
    this.mounted = false;
    for (const cleanup of this.cleanups.splice(0).reverse()) cleanup();
    this.playerSet = undefined;
  }

  private track(cleanup: UnlistenFn): void {
    this.cleanups.push(cleanup);
  }
}
