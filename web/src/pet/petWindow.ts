// The shared state of the pet window's page, one instance per App, and its mounting order.
import { invoke, listen, type UnlistenFn } from "../framework/core";
import { BehaviorState } from "./behavior/behaviorState";
import { BehaviorDirector } from "./director/director";
import { FullscreenQuietWatch } from "./director/fullscreenQuiet";
import { selectFrameSet, type FrameSet } from "./frames/frameSets";
import { PngFramePlayer, type FrameDecoder } from "./frames/pngFramePlayer";
import { AnimationReviewPanel } from "./render/reviewPanel";
import { createUpdateActivity } from "../updateActivity";
import { AppearanceState, PanelFlags, PetSelectionState } from "./shared/slots";
import { CustomFrames, type CustomFramesDeps } from "./custom/customFrames";
import type { ActiveCustomAnimation } from "./custom/animationRecord";
import { AnimationProgress } from "./custom/animationProgress";

export const TICKER_MS = 10000;

export interface PetWindowOptions {
  random?: () => number;
  decode?: FrameDecoder;
  customFrames?: CustomFramesDeps;
}

export class PetWindowState {
  readonly behavior = new BehaviorState();
  readonly selection = new PetSelectionState();
  readonly customFrames: CustomFrames;
  readonly animationProgress = new AnimationProgress(() => this.selection.currentPet?.petKey ?? "");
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
    this.customFrames = new CustomFrames({
      currentPetKey: () => this.selection.currentPet?.petKey ?? "",
      ...options.customFrames,
    });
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

  /**
   * Installs the current pet's custom animation (or none): the frame caches are emptied and idle
   * and walk preloaded, the director's look-ahead starts afresh, and the pet plays what follows.
   */
  setActiveCustomAnimation(animation: ActiveCustomAnimation | null): void {
    this.selection.setActiveCustomAnimation(animation);
    this.customFrames.setAnimation(animation);
    this.director.resetLookAhead();
    this.decidePlayback();
  }

  /** Plays the display state's custom action on the canvas, or stops the canvas. */
  private decidePlayback(): void {
    this.customFrames.decide(this.behavior.displayState, this.selection.currentPet !== null);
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
    activity.setBusy(this.animationProgress.busy);
    this.track(this.animationProgress.subscribe(() => activity.setBusy(this.animationProgress.busy)));
    this.track(() => activity.dispose());
    this.track(() => this.animationProgress.dispose());

    // Event listeners.
    this.track(listen<unknown>("pet-mode", (payload) => {
      this.behavior.requestBehavior(typeof payload === "string" ? payload : "", true);
    }));
    // Simulated pet events are not shown by the pet window; nothing sends installed actions.
    this.track(listen("pet-event", () => {}));
    this.track(listen("custom-animation-action-installed", () => {}));
    this.track(listen("custom-animation-progress", (payload) => this.animationProgress.onAnimationProgress(payload)));
    let progressPet = this.selection.currentPet?.petKey ?? "";
    this.track(
      this.selection.subscribe(() => {
        const key = this.selection.currentPet?.petKey ?? "";
        if (key === progressPet) return;
        progressPet = key;
        this.animationProgress.onCurrentPetChanged();
      }),
    );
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

    // The canvas follows the display state's custom action, the species and the animation.
    let decided = "";
    const followCustom = () => {
      const key = `${this.behavior.displayState}|${this.appearance.species}|${this.selection.currentPet?.petKey ?? ""}`;
      if (key === decided) return;
      decided = key;
      this.decidePlayback();
    };
    this.track(this.behavior.subscribe(followCustom));
    this.track(this.appearance.subscribe(followCustom));
    this.track(this.selection.subscribe(followCustom));
    this.track(() => this.customFrames.dispose());
    this.decidePlayback();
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
