// The pet page's composition root: makes every store and part of the page and wires them to
// one another, one instance per App, and mounts and unmounts them in order.
import { invoke } from "../framework/commands";
import { listen, type UnlistenFn } from "../framework/core";
import { getCurrentWindow, getVersion, type CurrentWindow } from "../framework/window";
import { BehaviorState } from "./behavior/behaviorState";
import { BehaviorDirector } from "./director/director";
import { FullscreenQuietWatch } from "./director/fullscreenQuiet";
import { selectFrameSet, type FrameSet } from "./frames/frameSets";
import { PngFramePlayer, type FrameDecoder } from "./frames/pngFramePlayer";
import { AnimationReviewPanel } from "./render/reviewPanel";
import { createUpdateActivity } from "../updateActivity";
import { AppearanceState } from "./shared/appearanceState";
import { PanelFlags } from "./shared/panelFlags";
import { PetSelectionState } from "./shared/petSelectionState";
import { CustomFrames, type CustomFramesDeps } from "./custom/customFrames";
import type { ActiveCustomAnimation } from "./custom/animationRecord";
import { AnimationProgress } from "./custom/animationProgress";
import { CustomAnimationSync } from "./custom/animationSync";
import { UserState } from "./shared/account";
import { BUILT_IN_PET_ID, petKey, type PetRecord } from "./shared/pets";
import type { PetWindowCallbacks } from "./shared/callbacks";
import { UserSession } from "./account/session";
import { PET_LIST_REFRESH_MS, PetList } from "./pets/petList";
import { loadSavedPet } from "./pets/petStorage";
import { EventServiceKeepAlive } from "./pets/eventKeepAlive";
import { SettingsStore } from "./settings/settingsStore";
import { appearanceForPet, storeAppearance, type AppearancePet } from "./settings/petAppearance";
import { NoticeState } from "./notices/notices";
import { SoundBoard } from "./notices/sounds";
import { TypingCare } from "./notices/typingCare";
import { fitPetWindow, petWindowSize, type WindowSizeInputs } from "./panels/windowSize";
import { PetPanels } from "./panels/petPanels";
import type { PetChoice } from "./panels/SettingsDialog";
import { Petting } from "./pointer/petting";
import { PointerState } from "./pointer/pointerState";
import { PetDrag } from "./pointer/petDrag";
import { UpdateLoop } from "../update/updateLoop";

export const TICKER_MS = 10000;

export interface PetPageRootOptions {
  random?: () => number;
  decode?: FrameDecoder;
  customFrames?: CustomFramesDeps;
  /** The QR encoder of the sign-in panel (tests). */
  encodeQr?: (text: string) => Promise<string>;
  /** Makes the audio element of a clip (tests). */
  createClip?: (file: string) => HTMLAudioElement;
  /** The current window's operations (tests). */
  window?: CurrentWindow;
  userAgent?: string;
}

/** Whether two custom animations (or none) are the same: same pet, version, job and actions. */
function sameAnimation(a: ActiveCustomAnimation | null, b: ActiveCustomAnimation | null): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  return (
    a.petIdentityId === b.petIdentityId &&
    a.version === b.version &&
    a.jobId === b.jobId &&
    JSON.stringify(a.actions) === JSON.stringify(b.actions) &&
    JSON.stringify(a.frameActions) === JSON.stringify(b.frameActions)
  );
}

export class PetPageRoot {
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
  readonly callbacks: PetWindowCallbacks;
  /** The sign-in panel and the user session. */
  readonly session: UserSession;
  /** The pet list, the picker and the current pet's choice (`currentPet` is in `selection`). */
  readonly pets: PetList;
  readonly animationSync: CustomAnimationSync<PetRecord>;
  readonly keepAlive: EventServiceKeepAlive;
  readonly settings: SettingsStore;
  readonly notices = new NoticeState();
  readonly sounds: SoundBoard;
  readonly typingCare: TypingCare;
  readonly petPanels: PetPanels;
  readonly pointer = new PointerState();
  readonly petting: Petting;
  readonly drag: PetDrag;
  readonly userAgent: string;

  private readonly win: CurrentWindow;
  private readonly cleanups: Array<() => void> = [];
  private mounted = false;
  private playerSet: FrameSet | undefined;

  constructor(options: PetPageRootOptions = {}) {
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
    this.quietWatch = new FullscreenQuietWatch(this.behavior, this.director, () => this.settings.settings.alwaysOnTop);
    this.framePlayer = new PngFramePlayer({ selectedSet: () => this.selectedFrameSet(), decode: options.decode });
    this.review = new AnimationReviewPanel(this.behavior, this.director, this.selection, this.panels);
    this.director.refillLookAhead();

    this.callbacks = {
      closeContextMenu: () => this.petPanels.closeContextMenu(),
      showBubble: (text, ms, options) =>
        this.notices.showBubble(
          text,
          ms,
          options?.kind === "typing-care" ? "typing-care" : "default",
          !!options?.onClick,
          options?.onClick,
        ),
      showPetSwitchNotice: (text, ms) => this.notices.showPetSwitchNotice(text, ms),
      playSound: (name, volume) => this.playSound(name, volume),
      applyAppearance: (pet, species) => this.applyAppearance(pet, species === "custom"),
      syncPetAnimation: (pet) => this.animationSync.syncPetAnimation(pet),
      restoreCachedAnimation: () => this.animationSync.restoreCachedAnimation(),
    };
    this.pets = new PetList({
      user: this.user,
      selection: this.selection,
      appearance: this.appearance,
      panels: this.panels,
      callbacks: this.callbacks,
      setActiveCustomAnimation: (animation) => this.setActiveCustomAnimation(animation),
      requireLogin: () => this.session.requireLogin(),
      fullscreenQuiet: () => this.quietWatch.fullscreenQuiet,
      anyPanelOpen: () => this.anyPanelOpen,
    });
    this.session = new UserSession({
      user: this.user,
      panels: this.panels,
      callbacks: this.callbacks,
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
        this.callbacks.applyAppearance(pet, "custom");
      },
      markAnimationReady: (pet) => this.pets.markAnimationReady(pet),
      showNotice: (text, ms) => this.callbacks.showPetSwitchNotice(text, ms),
      afterViewUpdate: () => new Promise((resolve) => requestAnimationFrame(() => resolve())),
    });
    this.keepAlive = new EventServiceKeepAlive(() => this.user.signedIn);

    const random = options.random ?? Math.random;
    const win = (this.win = options.window ?? getCurrentWindow());
    const userAgent = (this.userAgent = options.userAgent ?? navigator.userAgent);
    this.settings = new SettingsStore({
      behavior: this.behavior,
      showError: (text) => this.panels.showSettingsError(text),
    });
    this.appearance.setVisualSize(this.settings.petVisualSize);
    this.sounds = new SoundBoard({
      enabled: () => this.settings.settings.soundEffects === true,
      createClip: options.createClip,
    });
    this.typingCare = new TypingCare({
      behavior: this.behavior,
      director: this.director,
      notices: this.notices,
      random,
      enabled: () => this.settings.settings.typingCare === true,
      fullscreenQuiet: () => this.quietWatch.fullscreenQuiet,
      anyPanelOpen: () => this.anyPanelOpen,
      signedIn: () => this.user.signedIn,
      // The built-in pet has no conversation on the service.
      currentPetId: () => (this.selection.currentPet.id === BUILT_IN_PET_ID ? "" : this.selection.currentPet.id),
    });
    this.petPanels = new PetPanels({
      panels: this.panels,
      window: win,
      getVersion,
      playSound: (name, volume) => this.playSound(name, volume),
      petVisualSize: () => this.appearance.petVisualSize,
      innerSize: () => ({ width: window.innerWidth, height: window.innerHeight }),
      reviewShown: () => this.review.shown,
      closeAnimationReview: () => this.review.closeAnimationReview(),
      closePetPicker: () => this.pets.closePetPicker(),
    });
    this.petting = new Petting({
      behavior: this.behavior,
      director: this.director,
      notices: this.notices,
      playSound: (name, volume) => this.playSound(name, volume),
      random,
    });
    this.drag = new PetDrag({
      behavior: this.behavior,
      pointer: this.pointer,
      closeContextMenu: () => this.petPanels.closeContextMenu(),
      releaseDock: async () => {
        this.behavior.setDockEdge("none");
        await invoke("release_window_dock");
      },
      window: win,
      movesWindowItself: () => userAgent.includes("Windows"),
      nextFrame: () => new Promise((resolve) => requestAnimationFrame(() => resolve())),
    });
  }

  playSound(name: string, volume?: number): void {
    this.sounds.playSound(name, volume);
  }

  /** Sets the appearance for a pet (species "custom" while its custom animation plays). */
  applyAppearance(pet: AppearancePet | null, custom = false): void {
    const appearance = appearanceForPet(pet);
    if (custom) appearance.species = "custom";
    this.appearance.setAppearance(appearance);
    if (this.selection.currentPet) storeAppearance(this.user.currentUser.uid, this.selection.currentPet, appearance);
  }

  /** The pets the settings dialog offers. */
  get petChoices(): PetChoice[] {
    return this.pets.petList.map((pet) => ({
      petKey: petKey(pet),
      name: pet.name,
      animationReady: pet.animationReady,
    }));
  }

  /** The settings dialog's choice of pet. */
  selectPetByKey(key: string): void {
    this.pets.selectPet(this.pets.petList.find((pet) => petKey(pet) === key));
  }

  get windowExpanded(): boolean {
    return this.anyPanelOpen || this.petPanels.contextMenuOpen;
  }

  windowSizeInputs(): WindowSizeInputs {
    return {
      petVisualSize: this.appearance.petVisualSize,
      windowExpanded: this.windowExpanded,
      // The window keeps the notice's room while it fades out.
      noticeShown: this.notices.noticeOnScreen,
      typingCareNotice: this.notices.kindOnScreen === "typing-care",
    };
  }

  /** The current pet's `petKey`. */
  get currentPetKey(): string {
    return petKey(this.selection.currentPet);
  }

  /**
   * Installs the current pet's custom animation (or none): the frame caches are emptied and idle
   * and walk preloaded, the director's look-ahead starts afresh when the animation is another
   * one (a pet without one, selected again, keeps its look-ahead), and the pet plays what follows.
   */
  setActiveCustomAnimation(animation: ActiveCustomAnimation | null): void {
    const changed = !sameAnimation(this.selection.activeCustomAnimation, animation);
    this.selection.setActiveCustomAnimation(animation);
    this.customFrames.setAnimation(animation);
    if (changed) this.director.resetLookAhead();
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
    return this.panels.anyFlagSet || this.review.shown;
  }

  /** Waits while a pet event is shown (never here), in fullscreen quiet, or with a panel other than About open. */
  private directorDeferred(): boolean {
    const p = this.panels;
    return (
      this.quietWatch.fullscreenQuiet ||
      p.loginOpen ||
      p.petPickerOpen ||
      p.settingsOpen ||
      p.eventDetailOpen ||
      p.todaySummaryOpen ||
      p.petChatOpen ||
      this.review.shown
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
    // The update loop's first pass runs as soon as the page is set up.
    this.track(new UpdateLoop().start());

    // Event listeners.
    this.track(
      listen<unknown>("pet-mode", (payload) => {
        this.behavior.requestBehavior(typeof payload === "string" ? payload : "", true);
      }),
    );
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
    this.trackWindow("online", () => this.keepAlive.onOnline());
    this.trackWindow("focus", () => this.keepAlive.onFocus());
    this.trackWindow("blur", () => {
      this.keepAlive.onBlur();
      this.pets.closePetPicker();
    });
    this.track(() => this.session.dispose());
    this.track(listen("typing-intense", () => void this.typingCare.onTypingIntense()));
    this.trackWindow("keydown", (event) => {
      if ((event as KeyboardEvent).key === "Escape") this.petPanels.onEscape();
    });
    // The menu closes on any press outside it (the menu stops its own), and on the page's blur.
    this.trackWindow("pointerdown", () => this.petPanels.closeContextMenu());
    this.trackWindow("blur", () => this.petPanels.closeContextMenu());
    this.trackWindow("contextmenu", (event) => event.preventDefault());
    this.track(
      this.win.onFocusChanged((focused) => {
        if (!focused) this.petPanels.onWindowFocusLost();
      }),
    );
    this.trackWindow("pagehide", () => this.drag.endPress());
    this.track(() => {
      this.drag.endPress();
      this.petting.dispose();
      this.typingCare.cancelTimers();
      this.notices.dispose();
      this.petPanels.dispose();
    });

    // Sound effects switched off stop every clip at once.
    let soundOn = this.settings.settings.soundEffects;
    this.track(
      this.settings.subscribe(() => {
        this.appearance.setVisualSize(this.settings.petVisualSize);
        const on = this.settings.settings.soundEffects;
        if (soundOn && !on) this.sounds.stopAll();
        soundOn = on;
      }),
    );

    // The window follows the pet's size, the menu, the panels and the notices, once the page
    // has rendered a change: a panel that replaces the menu leaves the window expanded.
    let fitted = "";
    let pendingFit: ReturnType<typeof setTimeout> | undefined;
    const fit = () => {
      pendingFit = undefined;
      const key = JSON.stringify(petWindowSize(this.windowSizeInputs()));
      if (key === fitted) return;
      fitted = key;
      void fitPetWindow(this.windowSizeInputs());
    };
    const fitLater = () => {
      if (pendingFit === undefined) pendingFit = setTimeout(fit, 0);
    };
    for (const store of [this.appearance, this.panels, this.petPanels, this.notices, this.review])
      this.track(store.subscribe(fitLater));
    this.track(() => clearTimeout(pendingFit));
    fit();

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
    await this.settings.applySettings();

    // The user load: a signed-in user's pets load; still signed out, the sign-in panel opens.
    await this.session.startSession();
  }

  unmount(): void {
    this.mounted = false;
    for (const cleanup of this.cleanups.splice(0).reverse()) cleanup();
    this.playerSet = undefined;
  }

  private trackWindow(name: string, handler: (event: Event) => void): void {
    window.addEventListener(name, handler);
    this.track(() => window.removeEventListener(name, handler));
  }

  private track(cleanup: UnlistenFn): void {
    this.cleanups.push(cleanup);
  }
}
