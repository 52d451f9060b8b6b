// The custom-frame side of the pet: the active custom animation, its frame loads with their cache,
// and the canvas player that loops the current action's frames at 24 frames a second.
import { invoke } from "../../framework/core";
import { Store } from "../shared/store";
import { announceCanvasMode, recordPetVideoDiagnostic } from "../render/renderer";
import { customActionFor, parseFrameAction, type ActiveCustomAnimation, type FrameActionSpec } from "./animationRecord";
import { behaviorAnimation } from "../behavior/stateTable";

export const CANVAS_FPS = 24;
export const CANVAS_SIZE = 280;
/** Pixels with an alpha above this count as part of the pet. */
const OPAQUE_ALPHA = 16;
const MAX_OFFSET_SHARE = 0.18;
const FEET_BAND_SHARE = 0.08;

/** A decoded frame: an image element once its decode has finished. */
export interface FrameImage {
  readonly src: string;
  readonly complete: boolean;
  readonly naturalWidth: number;
  readonly naturalHeight: number;
}

export interface Pixels {
  data: ArrayLike<number>;
  width: number;
  height: number;
}

export interface CustomFramesDeps {
  /** Loads and decodes one picture; rejects when it cannot be decoded. */
  loadImage?: (address: string) => Promise<FrameImage>;
  /** The picture's RGBA pixels at its natural size, or null when they cannot be read. */
  readPixels?: (image: FrameImage) => Pixels | null;
  /** Resolves once the view has applied the latest change. */
  afterViewUpdate?: () => Promise<void>;
  requestFrame?: (callback: (time: number) => void) => number;
  cancelFrame?: (id: number) => void;
  now?: () => number;
  /** The current pet's key, used when no animation names its pet. */
  currentPetKey?: () => string;
}

function decodeImage(address: string): Promise<FrameImage> {
  const image = new Image();
  image.src = address;
  return image.decode().then(() => image);
}

function readImagePixels(image: FrameImage): Pixels | null {
  const width = image.naturalWidth;
  const height = image.naturalHeight;
  if (!width || !height) return null;
  const scratch = document.createElement("canvas");
  scratch.width = width;
  scratch.height = height;
  const context = scratch.getContext("2d", { willReadFrequently: true });
  if (!context) return null;
  context.drawImage(image as HTMLImageElement, 0, 0, width, height);
  return context.getImageData(0, 0, width, height);
}

function nextViewUpdate(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

/** Opaque columns of rows [top, bottom], as [left, right], or null when none is opaque. */
function opaqueColumns(pixels: Pixels, top: number, bottom: number): [number, number] | null {
  let left = pixels.width;
  let right = -1;
  for (let y = top; y <= bottom; y++) {
    const row = y * pixels.width * 4;
    for (let x = 0; x < pixels.width; x++) {
      if (pixels.data[row + x * 4 + 3] > OPAQUE_ALPHA) {
        if (x < left) left = x;
        if (x > right) right = x;
      }
    }
  }
  return right < 0 ? null : [left, right];
}

function lowestOpaqueRow(pixels: Pixels): number {
  for (let y = pixels.height - 1; y >= 0; y--) {
    if (opaqueColumns(pixels, y, y)) return y;
  }
  return -1;
}

/**
 * How far (in source pixels, positive to the right) the picture must move for the pet to stand
 * in the middle: by the whole picture, or for petting by the band just above its lowest row.
 */
export function frameCentreOffset(
  action: string,
  image: FrameImage,
  readPixels: (image: FrameImage) => Pixels | null = readImagePixels,
): number {
  const w = image.naturalWidth;
  const h = image.naturalHeight;
  if (!w || !h) return 0;
  let pixels: Pixels | null;
  try {
    pixels = readPixels(image);
  } catch {
    return 0;
  }
  if (!pixels || pixels.width !== w || pixels.height !== h) return 0;
  let columns: [number, number] | null;
  if (action === "petting") {
    const lowest = lowestOpaqueRow(pixels);
    if (lowest < 0) return 0;
    columns = opaqueColumns(pixels, Math.max(0, lowest - Math.round(FEET_BAND_SHARE * h)), lowest);
  } else {
    columns = opaqueColumns(pixels, 0, h - 1);
  }
  if (!columns) return 0;
  const offset = w / 2 - (columns[0] + columns[1] + 1) / 2;
  const limit = MAX_OFFSET_SHARE * w;
  return Math.min(limit, Math.max(-limit, offset));
}

function customFrameAddress(pet: string, version: string, action: string, index: number): string {
  return `./pet-custom/${pet}/${version}/${action}/${String(index).padStart(4, "0")}.png`;
}

export class CustomFrames extends Store {
  activeCustomAnimation: ActiveCustomAnimation | null = null;
  /** The custom action the display state shows ("idle" without an animation). */
  customActionKey = "idle";
  customActionSpec: FrameActionSpec | null = null;
  canvasFirstFrame = "";
  frameLoadFailed = false;

  private readonly finished = new Map<string, FrameImage[]>();
  private readonly inFlight = new Map<string, Promise<FrameImage[]>>();
  private playbackKey = "";
  private generation = 0;
  private frameRequest: number | undefined;
  private canvas: HTMLCanvasElement | null = null;
  private readonly loadImage: (address: string) => Promise<FrameImage>;
  private readonly readPixels: (image: FrameImage) => Pixels | null;
  private readonly afterViewUpdate: () => Promise<void>;
  private readonly requestFrame: (callback: (time: number) => void) => number;
  private readonly cancelFrame: (id: number) => void;
  private readonly now: () => number;
  private readonly currentPetKey: () => string;

  constructor(deps: CustomFramesDeps = {}) {
    super();
    this.loadImage = deps.loadImage ?? decodeImage;
    this.readPixels = deps.readPixels ?? readImagePixels;
    this.afterViewUpdate = deps.afterViewUpdate ?? nextViewUpdate;
    this.requestFrame = deps.requestFrame ?? ((callback) => requestAnimationFrame(callback));
    this.cancelFrame = deps.cancelFrame ?? ((id) => cancelAnimationFrame(id));
    this.now = deps.now ?? (() => performance.now());
    this.currentPetKey = deps.currentPetKey ?? (() => "");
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
    this.activeCustomAnimation = animation;
    this.finished.clear();
    this.inFlight.clear();
    if (animation) {
      for (const action of ["idle", "walk"]) this.preloadAction(action);
    }
    this.changed();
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

  /** The decoded frames of one action, shared with a load of the same frames in flight. */
  loadCustomFrames(action: string, sequence: FrameActionSpec): Promise<FrameImage[]> {
    const done = this.finished.get(sequence.root);
    if (done) return Promise.resolve(done);
    const pending = this.inFlight.get(sequence.root);
    if (pending) return pending;
    const animation = this.activeCustomAnimation;
    const pet = animation?.petIdentityId || this.currentPetKey() || "";
    const version = animation?.version ?? "";
    const finished = this.finished;
    const inFlight = this.inFlight;
    const load = this.fetchFrames(pet, version, action, sequence.count).then((frames) => {
      finished.set(sequence.root, frames);
      return frames;
    });
    inFlight.set(sequence.root, load);
    const settle = () => {
      if (inFlight.get(sequence.root) === load) inFlight.delete(sequence.root);
    };
    load.then(settle, settle);
    return load;
  }

  private async fetchFrames(pet: string, version: string, action: string, count: number): Promise<FrameImage[]> {
    // The pages' own files first; they hold no custom frames, so this normally falls through.
    try {
      const own = Array.from({ length: count }, (_, n) => customFrameAddress(pet, version, action, n));
      return await Promise.all(own.map((address) => this.loadImage(address)));
    } catch {
      // Fall back to the native cache.
    }
    const addresses = await invoke<unknown>("load_custom_pet_animation_frames", {
      petIdentityId: pet,
      animationVersion: version,
      action,
    });
    const list = Array.isArray(addresses) ? addresses.map((a) => String(a)) : [];
    return Promise.all(list.map((address) => this.loadImage(address)));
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
    if (this.frameLoadFailed) {
      this.frameLoadFailed = false;
      this.changed();
    }
    let frames: FrameImage[];
    try {
      frames = await this.loadCustomFrames(action, sequence);
    } catch (error) {
      if (generation !== this.generation) return;
      this.failPlayback();
      recordPetVideoDiagnostic("frame-load-error", sequence.root, typeof error === "string" ? error : String(error));
      return;
    }
    await this.startCanvasPlayer(action, frames, generation);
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

  private async startCanvasPlayer(action: string, frames: FrameImage[], generation: number): Promise<void> {
    if (generation !== this.generation) return;
    this.cancelPendingFrame();
    this.canvasFirstFrame = frames.length > 0 ? frames[0].src : "";
    announceCanvasMode();
    this.changed();
    const start = this.now();
    const offset = frames.length > 0 ? frameCentreOffset(action, frames[0], this.readPixels) : 0;

    await this.afterViewUpdate();
    if (generation !== this.generation) return;
    const context = this.canvas?.getContext("2d", { alpha: true, desynchronized: true }) ?? null;
    if (!context || frames.length === 0) {
      this.failPlayback();
      return;
    }
    const draw = (index: number): boolean => {
      const image = frames[index];
      if (!image.complete || !image.naturalWidth || !image.naturalHeight) return false;
      const { width: W, height: H } = context.canvas;
      const scale = Math.min(W / image.naturalWidth, H / image.naturalHeight);
      const width = image.naturalWidth * scale;
      const height = image.naturalHeight * scale;
      context.clearRect(0, 0, W, H);
      context.globalAlpha = 1;
      context.drawImage(image as HTMLImageElement, (W - width) / 2 + offset * scale, (H - height) / 2, width, height);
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
    this.canvas = null;
  }
}
