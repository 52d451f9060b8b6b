// The pet's drop shadow under the built-in frames, rendered once per frame and per size instead
// of a live filter: a drop-shadow filter over the changing image blurs the pet again at every
// frame step and at every display frame of a state animation.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { PngFramePlayer } from "../frames/pngFramePlayer";
import { useStores } from "../shared/useStore";

/** The shadow the appearance box casts. */
export const PET_SHADOW = Object.freeze({ offsetY: 8, blur: 8, colour: "rgb(0 0 0 / 16%)" });
export const PET_SHADOW_FILTER = `drop-shadow(0 ${PET_SHADOW.offsetY}px ${PET_SHADOW.blur}px ${PET_SHADOW.colour})`;

/** CSS pixels the shadow canvas reaches past the pet's box on each side: offset and 3 deviations. */
export const SHADOW_MARGIN = 32;

/**
 * Shadows are kept at half the display's resolution and drawn scaled up: a gaussian with an 8 px
 * deviation has no detail that the lost half would hold, and the 25 stored shadows take a
 * quarter of the memory.
 */
export const SHADOW_SCALE = 0.5;

export interface FrameShadows {
  /** The frame addresses the shadows were rendered from, in order. */
  frames: readonly string[];
  side: number;
  ratio: number;
  /** One canvas per frame (undefined for a frame that did not decode). */
  shadows: ReadonlyArray<HTMLCanvasElement | undefined>;
}

/** Where a picture is drawn when contained (aspect kept, centred) in a square of `side`. */
export function containInSquare(width: number, height: number, side: number) {
  const scale = Math.min(side / width, side / height);
  return { x: (side - width * scale) / 2, y: (side - height * scale) / 2, width: width * scale, height: height * scale };
}

/** Pixels of a shadow canvas for a pet box of `side` CSS pixels. */
export function shadowCanvasSide(side: number, ratio: number): number {
  return Math.round((side + 2 * SHADOW_MARGIN) * ratio * SHADOW_SCALE);
}

/**
 * Renders the shadow alone of a picture contained in a square of `side` CSS pixels: the picture
 * is drawn far off the canvas and only its shadow falls into view (shadow offsets and blur are
 * in canvas pixels). Null where the browser has no 2D canvas.
 */
export function renderShadow(picture: HTMLImageElement, side: number, ratio: number): HTMLCanvasElement | null {
  const full = shadowCanvasSide(side, ratio);
  const scale = ratio * SHADOW_SCALE;
  const canvas = document.createElement("canvas");
  canvas.width = full;
  canvas.height = full;
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  const rect = containInSquare(picture.naturalWidth, picture.naturalHeight, side);
  const away = full + 64;
  ctx.shadowColor = PET_SHADOW.colour;
  // The filter's blur length is the deviation of its gaussian; a canvas blurs by half its
  // shadowBlur.
  ctx.shadowBlur = 2 * PET_SHADOW.blur * scale;
  ctx.shadowOffsetX = away;
  ctx.shadowOffsetY = PET_SHADOW.offsetY * scale;
  ctx.drawImage(
    picture,
    (rect.x + SHADOW_MARGIN) * scale - away,
    (rect.y + SHADOW_MARGIN) * scale,
    rect.width * scale,
    rect.height * scale,
  );
  return canvas;
}

async function decoded(address: string): Promise<HTMLImageElement | undefined> {
  const picture = new Image();
  picture.src = address;
  try {
    await picture.decode();
    return picture.naturalWidth > 0 ? picture : undefined;
  } catch {
    return undefined;
  }
}

/** Decodes the frames (the views' memory cache already holds them) and renders their shadows. */
export async function renderFrameShadows(frames: readonly string[], side: number, ratio: number): Promise<FrameShadows | null> {
  const pictures = await Promise.all(frames.map(decoded));
  const shadows: Array<HTMLCanvasElement | undefined> = [];
  for (const picture of pictures) {
    if (!picture) {
      shadows.push(undefined);
      continue;
    }
    const shadow = renderShadow(picture, side, ratio);
    if (!shadow) return null;
    shadows.push(shadow);
  }
  return { frames, side, ratio, shadows };
}

/**
 * The shadows of the player's running frames at the pet's size, or null until they are ready
 * (the caller then keeps the filter, so the pet never shows without its shadow).
 */
export function useFrameShadows(player: PngFramePlayer, side: number): FrameShadows | null {
  // Follows the player's frame set only, not its every step.
  const [frames, setFrames] = useState(player.frames);
  useEffect(() => {
    setFrames(player.frames);
    return player.subscribe(() => setFrames((shown) => (shown === player.frames ? shown : player.frames)));
  }, [player]);
  const ratio = window.devicePixelRatio || 1;
  const [rendered, setRendered] = useState<FrameShadows | null>(null);
  useEffect(() => {
    let current = true;
    void renderFrameShadows(frames, side, ratio).then((shadows) => {
      if (current) setRendered(shadows);
    });
    return () => {
      current = false;
    };
  }, [frames, side, ratio]);
  return rendered && rendered.frames === frames && rendered.side === side && rendered.ratio === ratio
    ? rendered
    : null;
}

/**
 * The shadow beneath the built-in image, its box the pet's box. It is redrawn before the page
 * is painted, so shadow and frame change in the same repaint.
 */
export function PetShadow({ player, shadows }: { player: PngFramePlayer; shadows: FrameShadows }) {
  useStores(player);
  const ref = useRef<HTMLCanvasElement>(null);
  const full = shadowCanvasSide(shadows.side, shadows.ratio);
  const count = shadows.shadows.length;
  const shadow = count === 0 ? undefined : shadows.shadows[player.frameIndex % count];
  useLayoutEffect(() => {
    const ctx = ref.current?.getContext("2d");
    if (!ctx) return;
    ctx.clearRect(0, 0, full, full);
    if (shadow) ctx.drawImage(shadow, 0, 0);
  }, [shadow, full]);
  return (
    <div class="pet-shadow" aria-hidden="true">
      <canvas
        ref={ref}
        width={full}
        height={full}
        style={{
          left: `${-SHADOW_MARGIN}px`,
          top: `${-SHADOW_MARGIN}px`,
          width: `${shadows.side + 2 * SHADOW_MARGIN}px`,
          height: `${shadows.side + 2 * SHADOW_MARGIN}px`,
        }}
      />
    </div>
  );
}
