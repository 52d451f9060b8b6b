// The loads of custom frames: each action's pictures decoded and rendered as the canvas draws
// them, one load at a time with those the player waits for first, and the rendered sets of the
// actions used last kept within a memory bound. Frames are kept as they are drawn (fitted,
// centred and with the pet's shadow, see shadowedFrames), so a step of the player is one
// unscaled copy.
import { invoke } from "../../framework/commands";
import {
  createFrameComposer,
  releaseFrame,
  type FrameComposer,
  type FrameLayout,
  type ShadowedFrame,
} from "../render/shadowedFrames";
import type { FrameActionSpec } from "./animationRecord";
import { frameCentreOffset, readImagePixels, type Pixels } from "./frameCentring";

/** Source pictures decoded at once ahead of the one being rendered; each is dropped once rendered. */
const DECODE_AHEAD = 6;
/** Milliseconds of rendering after which a load lets the page draw and handle input. */
const RENDER_SLICE_MS = 8;
/**
 * Actions whose rendered frames are kept at most (idle, walk and the director's next two picks):
 * each holds its frames at the size they are drawn, so the least recently used beyond these is
 * let go and loaded again when it is next shown.
 */
export const KEPT_FRAME_SETS = 4;
/**
 * Bytes of rendered frames kept at most, those on show included. An action of 124 different
 * pictures holds about 50 MiB at the pet's usual size, so with such animations only the action
 * on show stays rendered and the next one is rendered when it is shown; actions that repeat a
 * few poses are small enough for several to stay. The frames on show are never let go, even
 * when they alone hold more.
 */
export const KEPT_FRAME_BYTES = 64 * 1024 * 1024;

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
  /** Bytes its rendered pictures hold (a picture used at several places counts once). */
  readonly bytes: number;
}

/** What one load renders: an action's frames of one pet's animation, for one layout. */
export interface FrameRequest {
  readonly pet: string;
  readonly version: string;
  readonly action: string;
  readonly sequence: FrameActionSpec;
  readonly layout: FrameLayout;
}

export interface FrameLoadsDeps {
  /** Loads and decodes one picture; rejects when it cannot be decoded. */
  loadImage?: (address: string) => Promise<FrameImage>;
  /** The picture's RGBA pixels at its natural size, or null when they cannot be read. */
  readPixels?: (image: FrameImage) => Pixels | null;
  now?: () => number;
  /** Renders one decoded frame as the canvas shows it. */
  composeFrame?: FrameComposer;
  /** Resolves once the page has had a turn to draw and handle input. */
  yieldToPage?: () => Promise<void>;
  /** Bytes of rendered frames kept at most (KEPT_FRAME_BYTES). */
  keptFrameBytes?: number;
}

/** A preload that would not fit in the bytes kept beside the frames on show. */
export class PreloadSkipped extends Error {
  constructor(root: string) {
    super(`not preloaded, the rendered frames would exceed what is kept: ${root}`);
  }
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

function customFrameAddress(pet: string, version: string, action: string, index: number): string {
  return `./pet-custom/${pet}/${version}/${action}/${String(index).padStart(4, "0")}.png`;
}

/** Frame sets whose pictures were given back. */
const released = new WeakSet<CustomFrameSet>();

function releaseSet(set: CustomFrameSet): void {
  if (released.has(set)) return;
  released.add(set);
  for (const frame of new Set(set.frames)) releaseFrame(frame);
}

/** Bytes of RGBA pixels the distinct rendered pictures hold. */
function setBytes(frames: readonly ShadowedFrame[]): number {
  let bytes = 0;
  for (const frame of new Set(frames)) if (frame.picture) bytes += frame.width * frame.height * 4;
  return bytes;
}

/**
 * The frames of one action from the native cache, as a list of its own: the renderer lets go of
 * each address once its frame is rendered, and nothing else holds the command's answer (for
 * large frames, tens of MiB of text).
 */
async function nativeFrameAddresses(pet: string, version: string, action: string): Promise<string[]> {
  const addresses = await invoke("load_custom_pet_animation_frames", {
    petIdentityId: pet,
    animationVersion: version,
    action,
  });
  return Array.isArray(addresses) ? addresses.map((a) => String(a)) : [];
}

interface LoadTask {
  readonly root: string;
  /** Frames the load announces. */
  readonly count: number;
  /** The frames the player waits for; only the newest start's load is. */
  urgent: boolean;
  run: () => void;
  skip: () => void;
}

export class FrameLoads {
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
  private readonly queuedLoads: LoadTask[] = [];
  /** The load being rendered, if any. */
  private running: LoadTask | null = null;
  private readonly loadImage: (address: string) => Promise<FrameImage>;
  private readonly readPixels: (image: FrameImage) => Pixels | null;
  private readonly now: () => number;
  private readonly composeFrame: FrameComposer;
  private readonly yieldToPage: () => Promise<void>;
  private readonly keptFrameBytes: number;
  /** Bytes per announced frame of the set rendered last: what the next set is expected to hold. */
  private bytesPerFrame = 0;

  constructor(deps: FrameLoadsDeps = {}) {
    this.loadImage = deps.loadImage ?? decodeImage;
    this.readPixels = deps.readPixels ?? readImagePixels;
    this.now = deps.now ?? (() => performance.now());
    this.composeFrame = deps.composeFrame ?? createFrameComposer();
    this.yieldToPage = deps.yieldToPage ?? pageTurn;
    this.keptFrameBytes = deps.keptFrameBytes ?? KEPT_FRAME_BYTES;
  }

  /** Forgets every load, finished or in flight; the frames on show stay until replaced. */
  empty(): void {
    this.cacheEpoch++;
    for (const set of this.finished.values()) if (set !== this.playing) releaseSet(set);
    this.finished.clear();
    this.inFlight.clear();
  }

  /** Whether the set's pictures were given back (the caches were emptied since it loaded). */
  isReleased(set: CustomFrameSet): boolean {
    return released.has(set);
  }

  /**
   * Notes the frames the canvas now plays (none while it waits for others: it keeps the last
   * picture it drew); frames left behind outside the cache are let go.
   */
  show(set: CustomFrameSet | null): void {
    const previous = this.playing;
    this.playing = set;
    if (previous && previous !== set && ![...this.finished.values()].includes(previous)) releaseSet(previous);
  }

  /** Bytes the kept rendered frames hold, those on show included. */
  keptBytes(): number {
    let bytes = this.playing && !released.has(this.playing) ? this.playing.bytes : 0;
    for (const set of this.finished.values()) if (set !== this.playing) bytes += set.bytes;
    return bytes;
  }

  private expectedBytes(count: number): number {
    return this.bytesPerFrame * count;
  }

  /**
   * Lets go of the least recently used kept sets (never those on show or `keep`) until `more`
   * bytes fit beside the rest, and at most KEPT_FRAME_SETS remain.
   */
  private makeRoom(more: number, keep?: CustomFrameSet): void {
    for (const [root, set] of this.finished) {
      if (this.finished.size <= KEPT_FRAME_SETS && this.keptBytes() + more <= this.keptFrameBytes) break;
      if (set === this.playing || set === keep) continue;
      this.finished.delete(root);
      releaseSet(set);
    }
  }

  /**
   * The rendered frames of one action, shared with a load of the same frames in flight; urgent
   * for the frames the player waits for.
   */
  load(request: FrameRequest, urgent = false): Promise<CustomFrameSet> {
    const { sequence } = request;
    const done = this.finished.get(sequence.root);
    if (done) {
      // The most recently used go last.
      this.finished.delete(sequence.root);
      this.finished.set(sequence.root, done);
      return Promise.resolve(done);
    }
    // The player waits for these frames only: a load for an earlier start becomes a preload.
    if (urgent) this.settleUrgency(sequence.root);
    const pending = this.inFlight.get(sequence.root);
    if (pending) {
      if (urgent) this.hurry(sequence.root);
      return pending;
    }
    const epoch = this.cacheEpoch;
    const load = this.queueLoad(sequence.root, urgent, sequence.count, (wanted) =>
      this.fetchFrames(request, wanted),
    ).then((set) => {
      // Frames rendered for caches emptied meanwhile (another animation or layout) are let go
      // at once; a start still waiting for them loads them again.
      if (epoch === this.cacheEpoch) this.keep(sequence.root, set);
      else releaseSet(set);
      return set;
    });
    this.inFlight.set(sequence.root, load);
    const settle = () => {
      if (this.inFlight.get(sequence.root) === load) this.inFlight.delete(sequence.root);
    };
    load.then(settle, settle);
    return load;
  }

  /**
   * Runs a load once those before it ended. When its turn comes, the frames the player waits
   * for make room for themselves among the kept sets before they are rendered, so a set let go
   * and its successor are not both held; a preload that would not fit beside what is kept is
   * skipped (it fails with PreloadSkipped) and rendered when it is shown. A load that stops being
   * urgent while it renders (another action was shown meanwhile) stops in the same way.
   */
  private queueLoad<T>(
    root: string,
    urgent: boolean,
    count: number,
    work: (wanted: () => boolean) => Promise<T>,
  ): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const task: LoadTask = {
        root,
        count,
        urgent,
        run: () => {
          const wanted = () => task.urgent || this.fits(task);
          if (task.urgent) this.makeRoom(this.expectedBytes(count));
          else if (!wanted()) {
            task.skip();
            return;
          }
          work(wanted)
            .then(resolve, reject)
            .finally(() => {
              this.running = null;
              this.nextLoad();
            });
        },
        skip: () => {
          reject(new PreloadSkipped(root));
          this.running = null;
          this.nextLoad();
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
    if (this.running) return;
    const task = this.queuedLoads.shift();
    if (!task) return;
    this.running = task;
    task.run();
  }

  /** Whether a preload's frames fit beside those kept and those the player waits for. */
  private fits(task: LoadTask): boolean {
    let bytes = this.keptBytes() + this.expectedBytes(task.count);
    for (const other of this.queuedLoads) if (other.urgent) bytes += this.expectedBytes(other.count);
    return bytes <= this.keptFrameBytes;
  }

  /** Every load but those of `root` stops being urgent. */
  private settleUrgency(root: string): void {
    for (const task of [...this.queuedLoads, this.running]) if (task && task.root !== root) task.urgent = false;
  }

  private keep(root: string, set: CustomFrameSet): void {
    if (set.frames.length > 0) this.bytesPerFrame = set.bytes / set.frames.length;
    this.finished.set(root, set);
    this.makeRoom(0, set);
  }

  private async fetchFrames(
    { pet, version, action, sequence, layout }: FrameRequest,
    wanted: () => boolean,
  ): Promise<CustomFrameSet> {
    // The pages' own files first; they hold no custom frames, so this normally falls through.
    try {
      const own = Array.from({ length: sequence.count }, (_, n) => customFrameAddress(pet, version, action, n));
      return await this.renderFrames(action, own, layout, wanted, sequence.root);
    } catch {
      // Fall back to the native cache.
    }
    if (!wanted()) throw new PreloadSkipped(sequence.root);
    return this.renderFrames(action, await nativeFrameAddresses(pet, version, action), layout, wanted, sequence.root);
  }

  /**
   * Decodes the frames in order, a few ahead, and renders each as it is drawn; a source's pixels
   * are let go once its frame is rendered, so a large source never stays. The centring offset
   * comes from frame 0. Any frame that does not decode fails the whole load.
   */
  private async renderFrames(
    action: string,
    addresses: string[],
    layout: FrameLayout,
    wanted: () => boolean,
    root: string,
  ): Promise<CustomFrameSet> {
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
          if (!wanted()) throw new PreloadSkipped(root);
          sliceStart = this.now();
        }
      }
    } catch (error) {
      for (const frame of rendered) releaseFrame(frame);
      for (const decode of decodes.slice(rendered.length + 1))
        decode.then(
          (image) => image.release?.(),
          () => {},
        );
      throw error;
    }
    const renderedAt = new Map(unique.map((index, at) => [index, rendered[at]]));
    const frames = sameAs.map((earlier) => renderedAt.get(earlier)!);
    return { first, frames, layout, bytes: setBytes(rendered) };
  }
}
