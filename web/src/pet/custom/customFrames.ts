// The custom-frame side of the pet: the active custom animation, its frame loads with their cache,
// and the canvas player that loops the current action's frames at 24 frames a second. Frames are
// kept as they are drawn (fitted, centred and with the pet's shadow, see shadowedFrames), so a
// step of the player is one unscaled copy.
import { invoke } from "../../framework/commands";
import { Store } from "../shared/store";
import { announceCanvasMode, recordPetVideoDiagnostic } from "../render/renderer";
import {
  UNACCELERATED,
  createFrameComposer,
  frameCanvasSide,
  releaseFrame,
  sameLayout,
  type FrameComposer,
  type FrameLayout,
  type ShadowedFrame,
} from "../render/shadowedFrames";
import { customActionFor, parseFrameAction, type ActiveCustomAnimation, type FrameActionSpec } from "./animationRecord";
import { behaviorAnimation } from "../behavior/stateTable";

export const CANVAS_FPS = 24;
export const CANVAS_SIZE = 280;
/** Pixels with an alpha above this count as part of the pet. */
const OPAQUE_ALPHA = 16;
const MAX_OFFSET_SHARE = 0.18;
const FEET_BAND_SHARE = 0.08;

/** Source pictures decoded at once ahead of the one being rendered; each is dropped once rendered. */
const DECODE_AHEAD = 6;
/** Milliseconds of rendering after which a load lets the page draw and handle input. */
const RENDER_SLICE_MS = 8;
/**
 * Actions whose rendered frames are kept (idle, walk and the director's next two picks): each
 * holds its frames at the size they are drawn, so the least recently used beyond these is let
 * go and loaded again when it is next shown.
 */
export const KEPT_FRAME_SETS = 4;

/** A decoded source frame: an image element once its decode has finished, or a wrapped bitmap. */
export interface FrameImage {
  readonly src: string;
  readonly complete: boolean;
  readonly naturalWidth: number;
  readonly naturalHeight: number;
  /** What to draw; the image itself when absent. */
  readonly picture?: CanvasImageSource;
  /** Frees the decoded pixels once the frame is rendered. */
  release?(): void;
}

/** The frames of one action as the canvas plays them. */
export interface CustomFrameSet {
  /** The address of frame 0 (the empty text when there are no frames). */
  readonly first: string;
  readonly frames: readonly ShadowedFrame[];
  readonly layout: FrameLayout;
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
  /** Renders one decoded frame as the canvas shows it. */
  composeFrame?: FrameComposer;
  /** Resolves once the page has had a turn to draw and handle input. */
  yieldToPage?: () => Promise<void>;
}

/**
 * Decodes one picture in an image element, whose picture is let go once its frame is rendered.
 * Not createImageBitmap: WebKit backs such bitmaps with GPU textures in the web process's shared
 * GPU resource cache, whose release assertion ended the web process now and then.
 */
async function decodeImage(address: string): Promise<FrameImage> {
  const image = new Image();
  image.src = address;
  await image.decode();
  return {
    src: address,
    complete: true,
    naturalWidth: image.naturalWidth,
    naturalHeight: image.naturalHeight,
    picture: image,
    // Unused, the decoded picture may leave the page's image cache.
    release: () => image.removeAttribute("src"),
  };
}

function pageTurn(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

function readImagePixels(image: FrameImage): Pixels | null {
  const width = image.naturalWidth;
  const height = image.naturalHeight;
  if (!width || !height) return null;
  const scratch = document.createElement("canvas");
  scratch.width = width;
  scratch.height = height;
  const context = scratch.getContext("2d", UNACCELERATED);
  if (!context) return null;
  context.drawImage(image.picture ?? (image as HTMLImageElement), 0, 0, width, height);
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
  /** Where frames are drawn; frames are rendered for it and rendered again when it changes. */
  layout: FrameLayout;

  private readonly finished = new Map<string, CustomFrameSet>();
  private readonly inFlight = new Map<string, Promise<CustomFrameSet>>();
  /** Raised whenever the caches are emptied: a load begun before stores nothing. */
  private cacheEpoch = 0;
  /** The frames the canvas plays, kept until others replace them. */
  private playing: CustomFrameSet | null = null;
  /**
   * Loads run one after another: rendering is work on the page's thread, and loads side by side
   * would all finish late. The loads the player waits for go before the preloads.
   */
  private readonly queuedLoads: Array<{ root: string; urgent: boolean; run: () => void }> = [];
  private loadRunning = false;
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
  private readonly composeFrame: FrameComposer;
  private readonly yieldToPage: () => Promise<void>;

  constructor(deps: CustomFramesDeps = {}) {
    super();
    this.loadImage = deps.loadImage ?? decodeImage;
    this.readPixels = deps.readPixels ?? readImagePixels;
    this.afterViewUpdate = deps.afterViewUpdate ?? nextViewUpdate;
    this.requestFrame = deps.requestFrame ?? ((callback) => requestAnimationFrame(callback));
    this.cancelFrame = deps.cancelFrame ?? ((id) => cancelAnimationFrame(id));
    this.now = deps.now ?? (() => performance.now());
    this.currentPetKey = deps.currentPetKey ?? (() => "");
    this.composeFrame = deps.composeFrame ?? createFrameComposer();
    this.yieldToPage = deps.yieldToPage ?? pageTurn;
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
    this.emptyCaches();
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
    this.emptyCaches();
    if (this.activeCustomAnimation) {
      for (const action of ["idle", "walk"]) this.preloadAction(action);
    }
    const sequence = this.customActionSpec;
    if (this.playbackKey !== "" && sequence) {
      this.playbackKey = "";
      void this.playCustomAction(this.customActionKey, sequence);
    }
  }

  private emptyCaches(): void {
    this.cacheEpoch++;
    for (const set of this.finished.values()) if (set !== this.playing) releaseSet(set);
    this.finished.clear();
    this.inFlight.clear();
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

  /** The rendered frames of one action, shared with a load of the same frames in flight. */
  loadCustomFrames(action: string, sequence: FrameActionSpec, urgent = false): Promise<CustomFrameSet> {
    const done = this.finished.get(sequence.root);
    if (done) {
      // The most recently used go last.
      this.finished.delete(sequence.root);
      this.finished.set(sequence.root, done);
      return Promise.resolve(done);
    }
    const pending = this.inFlight.get(sequence.root);
    if (pending) {
      if (urgent) this.hurry(sequence.root);
      return pending;
    }
    const animation = this.activeCustomAnimation;
    const pet = animation?.petIdentityId || this.currentPetKey() || "";
    const version = animation?.version ?? "";
    const epoch = this.cacheEpoch;
    const layout = this.layout;
    const load = this.queueLoad(sequence.root, urgent, () =>
      this.fetchFrames(pet, version, action, sequence.count, layout),
    ).then((set) => {
      if (epoch === this.cacheEpoch) this.keep(sequence.root, set);
      return set;
    });
    this.inFlight.set(sequence.root, load);
    const settle = () => {
      if (this.inFlight.get(sequence.root) === load) this.inFlight.delete(sequence.root);
    };
    load.then(settle, settle);
    return load;
  }

  private queueLoad<T>(root: string, urgent: boolean, work: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const task = {
        root,
        urgent,
        run: () => {
          work()
            .then(resolve, reject)
            .finally(() => {
              this.loadRunning = false;
              this.nextLoad();
            });
        },
      };
      this.queuedLoads.push(task);
      if (urgent) this.hurry(root);
      this.nextLoad();
    });
  }

  /** Moves a queued load ahead of every preload. */
  private hurry(root: string): void {
    const at = this.queuedLoads.findIndex((task) => task.root === root);
    if (at < 0) return;
    const [task] = this.queuedLoads.splice(at, 1);
    task.urgent = true;
    const before = this.queuedLoads.findIndex((other) => !other.urgent);
    this.queuedLoads.splice(before < 0 ? this.queuedLoads.length : before, 0, task);
  }

  private nextLoad(): void {
    if (this.loadRunning) return;
    const task = this.queuedLoads.shift();
    if (!task) return;
    this.loadRunning = true;
    task.run();
  }

  private keep(root: string, set: CustomFrameSet): void {
    this.finished.set(root, set);
    for (const [oldRoot, old] of this.finished) {
      if (this.finished.size <= KEPT_FRAME_SETS) break;
      if (old === this.playing || old === set) continue;
      this.finished.delete(oldRoot);
      releaseSet(old);
    }
  }

  private async fetchFrames(
    pet: string,
    version: string,
    action: string,
    count: number,
    layout: FrameLayout,
  ): Promise<CustomFrameSet> {
    // The pages' own files first; they hold no custom frames, so this normally falls through.
    try {
      const own = Array.from({ length: count }, (_, n) => customFrameAddress(pet, version, action, n));
      return await this.renderFrames(action, own, layout);
    } catch {
      // Fall back to the native cache.
    }
    const addresses = await invoke("load_custom_pet_animation_frames", {
      petIdentityId: pet,
      animationVersion: version,
      action,
    });
    const list = Array.isArray(addresses) ? addresses.map((a) => String(a)) : [];
    return this.renderFrames(action, list, layout);
  }

  /**
   * Decodes the frames in order, a few ahead, and renders each as it is drawn; a source's pixels
   * are let go once its frame is rendered, so a large source never stays. The centring offset
   * comes from frame 0. Any frame that does not decode fails the whole load.
   */
  private async renderFrames(action: string, addresses: string[], layout: FrameLayout): Promise<CustomFrameSet> {
    const first = addresses[0] ?? "";
    // An action's frames often repeat a pose: a frame whose picture (its address, the bytes
    // for a data address) is that of an earlier one is the same rendered frame, decoded once.
    const firstOf = new Map<string, number>();
    const sameAs = addresses.map((address, index) => {
      const earlier = firstOf.get(address);
      if (earlier !== undefined) return earlier;
      firstOf.set(address, index);
      return index;
    });
    firstOf.clear();
    const unique = sameAs.flatMap((earlier, index) => (earlier === index ? [index] : []));
    const decodes: Array<Promise<FrameImage>> = [];
    const decodeNext = () => {
      if (decodes.length >= unique.length) return;
      const index = unique[decodes.length];
      const decode = this.loadImage(addresses[index]);
      // A later decode may fail after an earlier one already ended the load.
      decode.catch(() => {});
      decodes.push(decode);
    };
    for (let i = 0; i < DECODE_AHEAD; i++) decodeNext();
    const rendered: ShadowedFrame[] = [];
    let offset = 0;
    let sliceStart = this.now();
    try {
      for (let i = 0; i < decodes.length; i++) {
        const image = await decodes[i];
        addresses[unique[i]] = "";
        decodeNext();
        if (i === 0) offset = frameCentreOffset(action, image, this.readPixels);
        try {
          if (!image.naturalWidth || !image.naturalHeight) throw new Error(`frame ${unique[i]} has no size`);
          rendered.push(this.composeFrame(image, offset, layout));
        } finally {
          image.release?.();
        }
        if (this.now() - sliceStart > RENDER_SLICE_MS) {
          await this.yieldToPage();
          sliceStart = this.now();
        }
      }
    } catch (error) {
      for (const frame of rendered) releaseFrame(frame);
      for (const decode of decodes.slice(rendered.length + 1)) decode.then((image) => image.release?.(), () => {});
      throw error;
    }
    const renderedAt = new Map(unique.map((index, at) => [index, rendered[at]]));
    const frames = sameAs.map((earlier) => renderedAt.get(earlier)!);
    return { first, frames, layout };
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
    this.play(null);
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
    let set: CustomFrameSet;
    try {
      set = await this.loadCustomFrames(action, sequence, true);
      // The caches were emptied between the load's end and now: load again.
      if (released.has(set) && generation === this.generation) set = await this.loadCustomFrames(action, sequence, true);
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

  /** Notes the frames the canvas now plays; frames left behind outside the cache are let go. */
  private play(set: CustomFrameSet | null): void {
    const previous = this.playing;
    this.playing = set;
    if (previous && previous !== set && ![...this.finished.values()].includes(previous)) releaseSet(previous);
  }

  private async startCanvasPlayer(set: CustomFrameSet, generation: number): Promise<void> {
    if (generation !== this.generation) return;
    this.cancelPendingFrame();
    const frames = set.frames;
    // Kept from here on, whatever loads finish while the view updates.
    this.play(set);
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
    this.emptyCaches();
    this.canvas = null;
  }
}

/** Frame sets whose pictures were given back. */
const released = new WeakSet<CustomFrameSet>();

function releaseSet(set: CustomFrameSet): void {
  released.add(set);
  for (const frame of set.frames) releaseFrame(frame);
}
