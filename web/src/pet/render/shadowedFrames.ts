// Custom frames rendered once, with the pet's shadow, at the size and place the canvas shows
// them: playback is then one unscaled copy per frame, with no live filter over the canvas (a
// filter over a canvas that changes 24 times a second blurs the pet again at every change).
// The built-in frames carry the same shadow in their pictures.

/**
 * The context options of every canvas that renders or shows custom frames. Reading back is what
 * the hint says, and it keeps the canvas in memory instead of in a GPU texture: the pet's frames
 * are small copies, and WebKit's web process shares one GPU resource cache between its
 * accelerated canvases and bitmaps, whose release assertion ended the process now and then.
 */
export const UNACCELERATED: CanvasRenderingContext2DSettings = Object.freeze({ willReadFrequently: true });

/** The shadow the pet casts: drop-shadow(0 8px 8px rgb(0 0 0 / 16%)) over its box. */
export const PET_SHADOW = Object.freeze({ offsetY: 8, blur: 8, colour: "rgb(0 0 0 / 16%)" });

/** CSS pixels the canvas reaches past the pet's box on each side: offset and 3 deviations. */
export const SHADOW_MARGIN = 32;

/** Where a picture is drawn when contained (aspect kept, centred) in a square of `side`. */
export function containInSquare(width: number, height: number, side: number) {
  const scale = Math.min(side / width, side / height);
  return {
    x: (side - width * scale) / 2,
    y: (side - height * scale) / 2,
    width: width * scale,
    height: height * scale,
  };
}

/** Where custom frames are drawn: the pet's box in CSS pixels and the display's pixel ratio. */
export interface FrameLayout {
  readonly side: number;
  readonly ratio: number;
}

/** A source picture with its natural size, as the frame loader decodes it. */
export interface FrameSource {
  readonly naturalWidth: number;
  readonly naturalHeight: number;
  /** What to draw; the source itself when absent (an image element). */
  readonly picture?: CanvasImageSource;
}

/**
 * One rendered frame: the part of the canvas that is not transparent (pet and shadow), as a
 * picture of that size, and where on the canvas it goes. A fully transparent frame has no
 * picture.
 */
export interface ShadowedFrame {
  readonly picture: CanvasImageSource | null;
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}

export type FrameComposer = (source: FrameSource, offset: number, layout: FrameLayout) => ShadowedFrame;

export function sameLayout(a: FrameLayout, b: FrameLayout): boolean {
  return a.side === b.side && a.ratio === b.ratio;
}

/** Device pixels of the canvas's side: the pet's box and the shadow's reach on each side. */
export function frameCanvasSide(layout: FrameLayout): number {
  return Math.round((layout.side + 2 * SHADOW_MARGIN) * layout.ratio);
}

/** Where the canvas sits in the pet's box (CSS pixels): it reaches past the box by the margin. */
export function frameCanvasStyle(layout: FrameLayout): Record<string, string> {
  const side = frameCanvasSide(layout) / layout.ratio;
  return { left: `${-SHADOW_MARGIN}px`, top: `${-SHADOW_MARGIN}px`, width: `${side}px`, height: `${side}px` };
}

/**
 * Where a source picture of w x h is drawn on the canvas, in device pixels: contained in the
 * pet's box (also enlarged) and moved sideways by `offset` source pixels.
 */
export function framePlacement(width: number, height: number, offset: number, layout: FrameLayout) {
  const box = layout.side * layout.ratio;
  const margin = SHADOW_MARGIN * layout.ratio;
  const rect = containInSquare(width, height, box);
  const scale = rect.width / width;
  return { x: margin + rect.x + offset * scale, y: margin + rect.y, width: rect.width, height: rect.height };
}

/** The smallest rectangle holding every pixel with some alpha, or null for a transparent picture. */
export function visibleBounds(data: ArrayLike<number>, width: number, height: number) {
  let top = -1;
  let bottom = -1;
  let left = width;
  let right = -1;
  for (let y = 0; y < height; y++) {
    const row = y * width * 4;
    let first = -1;
    let last = -1;
    for (let x = 0; x < width; x++) {
      if (data[row + x * 4 + 3] !== 0) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    if (top < 0) top = y;
    bottom = y;
    if (first < left) left = first;
    if (last > right) right = last;
  }
  return top < 0 ? null : { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}

/**
 * The visible part of a frame is found on a copy this many times smaller: reading back every
 * pixel of every frame would leave a frame-sized buffer behind per frame for the collector.
 */
const BOUNDS_STEP = 4;

/**
 * The visible part of the scratch canvas, found on its reduced copy and widened by one step of
 * that copy on each side (what it misses there is the far end of the shadow's blur).
 */
function probedBounds(scratch: HTMLCanvasElement, probe: CanvasRenderingContext2D, side: number) {
  const reduced = Math.ceil(side / BOUNDS_STEP);
  if (probe.canvas.width !== reduced) {
    probe.canvas.width = reduced;
    probe.canvas.height = reduced;
  }
  probe.clearRect(0, 0, reduced, reduced);
  probe.drawImage(scratch, 0, 0, side, side, 0, 0, side / BOUNDS_STEP, side / BOUNDS_STEP);
  const found = visibleBounds(probe.getImageData(0, 0, reduced, reduced).data, reduced, reduced);
  if (!found) return null;
  const x = Math.max(0, (found.x - 1) * BOUNDS_STEP);
  const y = Math.max(0, (found.y - 1) * BOUNDS_STEP);
  const right = Math.min(side, (found.x + found.width + 1) * BOUNDS_STEP);
  const bottom = Math.min(side, (found.y + found.height + 1) * BOUNDS_STEP);
  return { x, y, width: right - x, height: bottom - y };
}

/**
 * A composer drawing on one scratch canvas, which it keeps between frames. Each frame is drawn
 * with the shadow the appearance box casts (the filter's offset and deviation in CSS pixels;
 * a canvas blurs by half its shadowBlur), and then only its visible part is kept: the rest of
 * the canvas would hold nothing but transparent pixels.
 */
export function createFrameComposer(): FrameComposer {
  let scratch: HTMLCanvasElement | null = null;
  let context: CanvasRenderingContext2D | null = null;
  let probe: CanvasRenderingContext2D | null = null;
  return (source, offset, layout) => {
    const side = frameCanvasSide(layout);
    if (!scratch || !context || !probe) {
      scratch = document.createElement("canvas");
      context = scratch.getContext("2d", UNACCELERATED);
      probe = document.createElement("canvas").getContext("2d", UNACCELERATED);
      if (!context || !probe) throw new Error("no 2D canvas for custom frames");
    }
    if (scratch.width !== side || scratch.height !== side) {
      scratch.width = side;
      scratch.height = side;
    }
    const ctx = context;
    ctx.clearRect(0, 0, side, side);
    ctx.shadowColor = PET_SHADOW.colour;
    ctx.shadowBlur = 2 * PET_SHADOW.blur * layout.ratio;
    ctx.shadowOffsetX = 0;
    ctx.shadowOffsetY = PET_SHADOW.offsetY * layout.ratio;
    const place = framePlacement(source.naturalWidth, source.naturalHeight, offset, layout);
    ctx.drawImage(
      source.picture ?? (source as unknown as CanvasImageSource),
      place.x,
      place.y,
      place.width,
      place.height,
    );
    let bounds: ReturnType<typeof visibleBounds> = { x: 0, y: 0, width: side, height: side };
    try {
      bounds = probedBounds(scratch, probe, side);
    } catch {
      // A picture the page may not read back: keep the whole canvas.
    }
    if (!bounds) return { picture: null, x: 0, y: 0, width: 0, height: 0 };
    const kept = document.createElement("canvas");
    kept.width = bounds.width;
    kept.height = bounds.height;
    const keptContext = kept.getContext("2d", UNACCELERATED);
    if (!keptContext) throw new Error("no 2D canvas for custom frames");
    keptContext.drawImage(scratch, bounds.x, bounds.y, bounds.width, bounds.height, 0, 0, bounds.width, bounds.height);
    return { picture: kept, ...bounds };
  };
}

/** Gives back a rendered frame's memory at once instead of at the next collection. */
export function releaseFrame(frame: ShadowedFrame): void {
  const picture = frame.picture as { width?: number; height?: number; close?: () => void } | null;
  if (!picture) return;
  if (typeof picture.close === "function") picture.close();
  else if (typeof HTMLCanvasElement !== "undefined" && picture instanceof HTMLCanvasElement) {
    picture.width = 0;
    picture.height = 0;
  }
}
