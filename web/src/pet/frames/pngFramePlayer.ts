// Steps through the selected built-in frame set on a plain periodic timer, after every frame of
// the set has been decoded.
import { Store } from "../../store";
import { pngFrameInterval, type FrameSet } from "./frameSets";

/** Decodes one frame; the promise settles when the picture is ready or has failed. */
export type FrameDecoder = (address: string) => Promise<unknown>;

export function decodeWithImage(address: string): Promise<unknown> {
  const image = new Image();
  image.src = address;
  return image.decode();
}

export interface FramePlayerOptions {
  selectedSet: () => FrameSet;
  decode?: FrameDecoder;
}

export class PngFramePlayer extends Store {
  private index = 0;
  private stepTimer: ReturnType<typeof setInterval> | undefined;
  private startCounter = 0;
  private paused = false;
  private runningSet: FrameSet | undefined;
  private readonly decode: FrameDecoder;

  constructor(private readonly options: FramePlayerOptions) {
    super();
    this.decode = options.decode ?? decodeWithImage;
  }

  get frameIndex(): number {
    return this.index;
  }

  get isStepping(): boolean {
    return this.stepTimer !== undefined;
  }

  /** The frame addresses of the selected set, in playing order. */
  get frames(): readonly string[] {
    return this.options.selectedSet().frames;
  }

  /** The address the image element shows. */
  get currentFrame(): string {
    const frames = this.options.selectedSet().frames;
    return frames.length === 0 ? "" : frames[this.index % frames.length];
  }

  /** Starts the selected set from frame 0 once all its frames have settled. */
  async restart(): Promise<void> {
    this.stop();
    this.runningSet = undefined;
    this.index = 0;
    this.changed();
    const token = ++this.startCounter;
    const set = this.options.selectedSet();
    await Promise.allSettled(set.frames.map((address) => this.attemptDecode(address)));
    if (token !== this.startCounter || this.options.selectedSet() !== set) return;
    this.runningSet = set;
    if (!this.paused) this.startTimer(set);
  }

  /**
   * Holds the step timer while nothing can be seen (the page is hidden) and resumes it with the
   * same frame index; a pending start still completes into the paused state.
   */
  setPaused(paused: boolean): void {
    if (paused === this.paused) return;
    this.paused = paused;
    if (paused) {
      this.stop();
    } else if (this.runningSet && this.runningSet === this.options.selectedSet()) {
      this.startTimer(this.runningSet);
    }
  }

  dispose(): void {
    this.startCounter++;
    this.stop();
    this.runningSet = undefined;
  }

  private attemptDecode(address: string): Promise<unknown> {
    try {
      return this.decode(address);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  private startTimer(set: FrameSet): void {
    this.stop();
    this.stepTimer = setInterval(() => {
      const count = this.options.selectedSet().frames.length;
      this.index = count === 0 ? 0 : (this.index + 1) % count;
      this.changed();
    }, pngFrameInterval(set));
  }

  private stop(): void {
    if (this.stepTimer !== undefined) clearInterval(this.stepTimer);
    this.stepTimer = undefined;
  }
}
