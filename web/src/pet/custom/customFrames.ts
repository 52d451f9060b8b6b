// The custom-frame side of the pet: the active custom animation, which of its actions the display
// state shows, and the canvas player that loops that action's frames at 24 frames a second. The
// frames come from the frame loads (frameLoads), rendered as they are drawn, so a step of the
// player is one unscaled copy.
import { Store } from "../../store";
import { announceCanvasMode, recordPetVideoDiagnostic } from "../render/renderer";
import { UNACCELERATED, frameCanvasSide, sameLayout, type FrameLayout } from "../render/shadowedFrames";
import { customActionFor, parseFrameAction, type ActiveCustomAnimation, type FrameActionSpec } from "./animationRecord";
import { FrameLoads, type CustomFrameSet, type FrameLoadsDeps } from "./frameLoads";
import { behaviorAnimation } from "../behavior/stateTable";

export const CANVAS_FPS = 24;
export const CANVAS_SIZE = 280;

export interface CustomFramesDeps extends FrameLoadsDeps {
  /** Resolves once the view has applied the latest change. */
  afterViewUpdate?: () => Promise<void>;
  requestFrame?: (callback: (time: number) => void) => number;
  cancelFrame?: (id: number) => void;
  now?: () => number;
  /** The current pet's key, used when no animation names its pet. */
  currentPetKey?: () => string;
}

function nextViewUpdate(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

export class CustomFrames extends Store {
  activeCustomAnimation: ActiveCustomAnimation | null = null;
  /** The custom action the display state shows ("idle" without an animation). */
  customActionKey = "idle";
  customActionSpec: FrameActionSpec | null = null;
  canvasFirstFrame = "";
  frameLoadFailed = false;
  /** Where frames are drawn; frames are rendered for it and rendered again when it changes. */
  layout: FrameLayout;

  private readonly loads: FrameLoads;
  private playbackKey = "";
  private generation = 0;
  private frameRequest: number | undefined;
  private canvas: HTMLCanvasElement | null = null;
  private readonly afterViewUpdate: () => Promise<void>;
  private readonly requestFrame: (callback: (time: number) => void) => number;
  private readonly cancelFrame: (id: number) => void;
  private readonly now: () => number;
  private readonly currentPetKey: () => string;

  constructor(deps: CustomFramesDeps = {}) {
    super();
    this.loads = new FrameLoads(deps);
    this.afterViewUpdate = deps.afterViewUpdate ?? nextViewUpdate;
    this.requestFrame = deps.requestFrame ?? ((callback) => requestAnimationFrame(callback));
    this.cancelFrame = deps.cancelFrame ?? ((id) => cancelAnimationFrame(id));
    this.now = deps.now ?? (() => performance.now());
    this.currentPetKey = deps.currentPetKey ?? (() => "");
    this.layout = { side: CANVAS_SIZE, ratio: (typeof window !== "undefined" && window.devicePixelRatio) || 1 };
  }

  /** The canvas element the renderer placed, or null once it is gone. */
  attachCanvas(canvas: HTMLCanvasElement | null): void {
    this.canvas = canvas;
  }

  /**
   * Installs another animation record (or none): forgets every frame load, then preloads idle
   * and walk. The caller resets the director's look-ahead after this.
   */
  setAnimation(animation: ActiveCustomAnimation | null): void {
    const previous = this.activeCustomAnimation;
    this.activeCustomAnimation = animation;
    // A fresh record of the same pet and version names the same frames: they stay.
    if (animation && previous?.petIdentityId === animation.petIdentityId && previous.version === animation.version) {
      this.changed();
      return;
    }
    this.loads.empty();
    if (animation) {
      for (const action of ["idle", "walk"]) this.preloadAction(action);
    }
    this.changed();
  }

  /**
   * Draws frames for another pet size or display scale: the rendered frames are dropped, idle
   * and walk rendered again, and the running action restarts once its frames are ready (the
   * canvas keeps its last picture meanwhile).
   */
  setLayout(layout: FrameLayout): void {
    if (sameLayout(layout, this.layout)) return;
    this.layout = { side: layout.side, ratio: layout.ratio };
    this.loads.empty();
    if (this.activeCustomAnimation) {
      for (const action of ["idle", "walk"]) this.preloadAction(action);
    }
    const sequence = this.customActionSpec;
    if (this.playbackKey !== "" && sequence) {
      this.playbackKey = "";
      void this.playCustomAction(this.customActionKey, sequence);
    }
  }

  /** Loads ahead the custom action a coming pick of the director will show. */
  preloadPickFrames(state: string): void {
    if (!this.activeCustomAnimation) return;
    this.preloadAction(customActionFor(behaviorAnimation(state)));
  }

  private preloadAction(action: string): void {
    const sequence = parseFrameAction(this.activeCustomAnimation, action);
    if (sequence) this.loadCustomFrames(action, sequence).catch(() => {});
  }

  /** The rendered frames of one action of the active animation, for the current layout. */
  loadCustomFrames(action: string, sequence: FrameActionSpec, urgent = false): Promise<CustomFrameSet> {
    const animation = this.activeCustomAnimation;
    const pet = animation?.petIdentityId || this.currentPetKey() || "";
    const version = animation?.version ?? "";
    return this.loads.load({ pet, version, action, sequence, layout: this.layout }, urgent);
  }

  /**
   * Follows the display state: plays its custom action when the animation has frames for it,
   * else stops the canvas so the built-in image shows.
   */
  decide(displayState: string, hasPet: boolean): void {
    const key = this.activeCustomAnimation ? customActionFor(behaviorAnimation(displayState)) : "idle";
    const sequence = parseFrameAction(this.activeCustomAnimation, key);
    const changed = (sequence?.root ?? null) !== (this.customActionSpec?.root ?? null);
    this.customActionKey = key;
    this.customActionSpec = sequence;
    if (changed) this.changed();
    if (!hasPet) return;
    if (sequence) void this.playCustomAction(key, sequence);
    else this.stop();
  }

  /** Stops the canvas; the built-in image takes its place. */
  stop(): void {
    this.playbackKey = "";
    this.generation++;
    this.cancelPendingFrame();
    this.loads.show(null);
    if (this.canvasFirstFrame !== "") {
      this.canvasFirstFrame = "";
      this.changed();
    }
  }

  async playCustomAction(action: string, sequence: FrameActionSpec): Promise<void> {
    const key = "custom:" + sequence.root;
    if (this.playbackKey === key && !this.frameLoadFailed) return;
    this.playbackKey = key;
    const generation = ++this.generation;
    this.cancelPendingFrame();
    // The canvas keeps the last picture it drew; the frames it played may go to make room.
    this.loads.show(null);
    if (this.frameLoadFailed) {
      this.frameLoadFailed = false;
      this.changed();
    }
    let set: CustomFrameSet;
    try {
      set = await this.loadCustomFrames(action, sequence, true);
      // The caches were emptied between the load's end and now: load again.
      if (this.loads.isReleased(set) && generation === this.generation) {
        set = await this.loadCustomFrames(action, sequence, true);
      }
    } catch (error) {
      if (generation !== this.generation) return;
      this.failPlayback();
      recordPetVideoDiagnostic("frame-load-error", sequence.root, typeof error === "string" ? error : String(error));
      return;
    }
    await this.startCanvasPlayer(set, generation);
  }

  private failPlayback(): void {
    this.frameLoadFailed = true;
    this.canvasFirstFrame = "";
    this.changed();
  }

  private cancelPendingFrame(): void {
    if (this.frameRequest !== undefined) this.cancelFrame(this.frameRequest);
    this.frameRequest = undefined;
  }

  private async startCanvasPlayer(set: CustomFrameSet, generation: number): Promise<void> {
    if (generation !== this.generation) return;
    this.cancelPendingFrame();
    const frames = set.frames;
    // Kept from here on, whatever loads finish while the view updates.
    this.loads.show(set);
    this.canvasFirstFrame = frames.length > 0 ? set.first : "";
    announceCanvasMode();
    this.changed();
    const start = this.now();

    await this.afterViewUpdate();
    if (generation !== this.generation) return;
    const canvas = this.canvas;
    const context = canvas?.getContext("2d", { alpha: true, desynchronized: true, ...UNACCELERATED }) ?? null;
    if (!canvas || !context || frames.length === 0) {
      this.failPlayback();
      return;
    }
    const side = frameCanvasSide(set.layout);
    // Setting the size clears the canvas, even to the size it has.
    if (canvas.width !== side) canvas.width = side;
    if (canvas.height !== side) canvas.height = side;
    context.globalAlpha = 1;
    // The part of the canvas the last drawn frame covers, cleared before the next.
    let covered = { x: 0, y: 0, width: side, height: side };
    const draw = (index: number): boolean => {
      const frame = frames[index];
      try {
        context.clearRect(covered.x, covered.y, covered.width, covered.height);
        if (frame.picture) context.drawImage(frame.picture, frame.x, frame.y);
      } catch {
        return false;
      }
      covered = frame;
      return true;
    };
    draw(0);
    recordPetVideoDiagnostic(
      "playing-frames",
      this.customActionSpec?.root ?? "",
      `frames=${frames.length}; fps=${CANVAS_FPS}`,
    );
    let lastDrawn = 0;
    const step = (time: number) => {
      if (generation !== this.generation) return;
      const index = Math.round(((time - start) * CANVAS_FPS) / 1000) % frames.length;
      const safeIndex = index < 0 ? index + frames.length : index;
      if (safeIndex !== lastDrawn && draw(safeIndex)) lastDrawn = safeIndex;
      this.frameRequest = this.requestFrame(step);
    };
    this.frameRequest = this.requestFrame(step);
  }

  dispose(): void {
    this.stop();
    this.loads.empty();
    this.canvas = null;
  }
}
