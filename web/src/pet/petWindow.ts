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
import { CustomAnimationSync } from "./custom/animationSync";
import { UserState } from "./shared/account";
import { isDogType, petKey, type PetRecord } from "./shared/pets";
import type { PetWindowHooks } from "./shared/hooks";
import { UserSession } from "./account/session";
import { PET_LIST_REFRESH_MS, PetList } from "./pets/petList";
import { loadSavedPet } from "./pets/petStorage";
import { EventServiceKeepAlive } from "./pets/eventKeepAlive";

export const TICKER_MS = 10000;

export interface PetWindowOptions {
  random?: () => number;
  decode?: FrameDecoder;
  customFrames?: CustomFramesDeps;
  /** The QR encoder of the sign-in panel (tests). */
  encodeQr?: (text: string) => Promise<string>;
}

export class PetWindowState {
  readonly behavior = new BehaviorState();
  readonly selection = new PetSelectionState();
  readonly customFrames: CustomFrames;
  readonly animationProgress = new AnimationProgress(() => this.currentPetKey);
  readonly appearance = new AppearanceState();
  readonly panels = new PanelFlags();
  readonly director: BehaviorDirector;
  readonly quietWatch: FullscreenQuietWatch;
  readonly framePlayer: PngFramePlayer;
  readonly review: AnimationReviewPanel;
  /** The signed-in user (`currentUser`). */
  readonly user = new UserState();
  /** What the account and pet parts ask of the menu, notices, sounds, appearance and sync. */
  readonly hooks: PetWindowHooks;
  /** The sign-in panel and the user session. */
  readonly session: UserSession;
  /** The pet list, the picker and the current pet's choice (`currentPet` is in `selection`). */
  readonly pets: PetList;
  readonly animationSync: CustomAnimationSync<PetRecord>;
  readonly keepAlive: EventServiceKeepAlive;
  /** The "alwaysOnTop" setting; the settings store keeps it. */
  alwaysOnTop = true;

  private readonly cleanups: Array<() => void> = [];
  private mounted = false;
  private playerSet: FrameSet | undefined;

  constructor(options: PetWindowOptions = {}) {
    this.customFrames = new CustomFrames({
      currentPetKey: () => this.currentPetKey,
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

    this.hooks = {
      closeContextMenu: () => {},
      showBubble: () => {},
      showPetSwitchNotice: () => {},
      playSound: () => {},
      applyAppearance: (pet, species) =>
        this.appearance.setSpecies(species ?? (isDogType(pet.petType) ? "pombiloo-dog" : "pombiloo")),
      syncPetAnimation: (pet) => this.animationSync.syncPetAnimation(pet),
      restoreCachedAnimation: () => this.animationSync.restoreCachedAnimation(),
    };
    this.pets = new PetList({
      user: this.user,
      selection: this.selection,
      appearance: this.appearance,
      panels: this.panels,
      hooks: this.hooks,
      setActiveCustomAnimation: (animation) => this.setActiveCustomAnimation(animation),
      requireLogin: () => this.session.requireLogin(),
      fullscreenQuiet: () => this.quietWatch.fullscreenQuiet,
      anyPanelOpen: () => this.anyPanelOpen,
    });
    this.session = new UserSession({
      user: this.user,
      panels: this.panels,
      hooks: this.hooks,
      pets: this.pets,
      encodeQr: options.encodeQr,
    });
    this.animationSync = new CustomAnimationSync<PetRecord>({
      progress: this.animationProgress,
      currentPet: () => this.selection.currentPet,
      petList: () => this.pets.petList,
      signedIn: () => this.user.signedIn,
      refreshPets: () => this.pets.refreshPets(),
      loadSavedPet,
      activeAnimation: () => this.selection.activeCustomAnimation,
      showPetWithoutAnimation: (pet) => this.pets.showPet(pet),
      applyAnimation: (pet, animation) => {
        this.setActiveCustomAnimation(animation);
        this.hooks.applyAppearance(pet, "custom");
      },
      markAnimationReady: (pet) => this.pets.markAnimationReady(pet),
      showNotice: (text, ms) => this.hooks.showPetSwitchNotice(text, ms),
      afterViewUpdate: () => new Promise((resolve) => requestAnimationFrame(() => resolve())),
    });
    this.keepAlive = new EventServiceKeepAlive(() => this.user.signedIn);
  }

  /** The current pet's `petKey`. */
  get currentPetKey(): string {
    return petKey(this.selection.currentPet);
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
    this.customFrames.decide(this.behavior.displayState, true);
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
    this.track(listen("custom-animation-ready", (payload) => void this.animationSync.onAnimationReady(payload)));
    let progressPet = this.currentPetKey;
    this.track(
      this.selection.subscribe(() => {
        const key = this.currentPetKey;
        if (key === progressPet) return;
        progressPet = key;
        this.animationProgress.onCurrentPetChanged();
      }),
    );
    this.track(listen("open-login", () => void this.session.openQrLogin()));
    this.track(listen("auth-logged-out", () => this.session.onLoggedOut()));
    // Nothing emits the connection status; the window listens without acting on it.
    this.track(listen("connection-status", () => {}));
    this.trackWindowEvent("online", () => this.keepAlive.onOnline());
    this.trackWindowEvent("focus", () => this.keepAlive.onFocus());
    this.trackWindowEvent("blur", () => {
      this.keepAlive.onBlur();
      this.pets.closePetPicker();
    });
    this.track(() => this.session.dispose());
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
      const key = `${this.behavior.displayState}|${this.appearance.species}|${this.currentPetKey}`;
      if (key === decided) return;
      decided = key;
      this.decidePlayback();
    };
    this.track(this.behavior.subscribe(followCustom));
    this.track(this.appearance.subscribe(followCustom));
    this.track(this.selection.subscribe(followCustom));
    this.track(() => this.customFrames.dispose());
    this.decidePlayback();
    const onVisibility = () => {
      this.framePlayer.setPaused(document.visibilityState === "hidden");
      if (document.visibilityState === "visible") this.keepAlive.onVisible();
    };
    document.addEventListener("visibilitychange", onVisibility);
    this.track(() => document.removeEventListener("visibilitychange", onVisibility));
    onVisibility();

    // The 10-second ticker: event keep-alive, then the fullscreen quiet check; the pet list's
    // refresh every 300 s while signed in and visible.
    const ticker = setInterval(() => {
      this.keepAlive.tick();
      void this.quietWatch.checkFullscreenQuiet();
    }, TICKER_MS);
    this.track(() => clearInterval(ticker));
    const petTicker = setInterval(() => {
      if (this.user.signedIn && !document.hidden) void this.pets.refreshPets();
    }, PET_LIST_REFRESH_MS);
    this.track(() => clearInterval(petTicker));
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

    // The user load: a signed-in user's pets load; still signed out, the sign-in panel opens.
    await this.session.startSession();
  }

  unmount(): void {
    this.mounted = false;
    for (const cleanup of this.cleanups.splice(0).reverse()) cleanup();
    this.playerSet = undefined;
  }

  private trackWindowEvent(name: string, handler: () => void): void {
    window.addEventListener(name, handler);
    this.track(() => window.removeEventListener(name, handler));
  }

  private track(cleanup: UnlistenFn): void {
    this.cleanups.push(cleanup);
  }
}
