// The pet's drop shadow for the built-in frames, drawn once per frame instead of filtering the
// pet on every step: a blurred filter over the changing image forces a full repaint and blur of
// the pet's layer at each frame step and each frame of a state animation.
import { useEffect, useRef, useState } from "preact/hooks";
import type { PngFramePlayer } from "../frames/pngFramePlayer";
import { useStores } from "../shared/useStore";

/** The shadow the appearance box casts: 0 8px 8px rgb(0 0 0 / 16%). */
export const PET_SHADOW = Object.freeze({ offsetY: 8, blur: 8, colour: "rgb(0 0 0 / 16%)" });
export const PET_SHADOW_FILTER = `drop-shadow(0 ${PET_SHADOW.offsetY}px ${PET_SHADOW.blur}px ${PET_SHADOW.colour})`;

/** CSS pixels the shadow canvas reaches beyond the pet's box on each side. */
export const SHADOW_MARGIN = 24;

export interface ContainedRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Where an image of the given size is drawn when contained (aspect kept, centred) in a square. */
export function containInSquare(width: number, height: number, side: number): ContainedRect {
  if (width <= 0 || height <= 0) return { x: 0, y: 0, width: 0, height: 0 };
  const scale = Math.min(side / width, side / height);
  const w = width * scale;
  const h = height * scale;
  return { x: (side - w) / 2, y: (side - h) / 2, width: w, height: h };
}

/**
 * Renders the shadow alone (the picture itself is left out) of each frame contained in a square
 * of `side` CSS pixels, into canvases of (side + 2 margin) x ratio device pixels. A frame without
 * a picture gets no shadow. Returns null where the browser has no 2D canvas.
 */
export function bakeFrameShadows(
  pictures: ReadonlyArray<HTMLImageElement | undefined>,
  side: number,
  ratio: number,
): Array<HTMLCanvasElement | undefined> | null {
  const full = Math.round((side + 2 * SHADOW_MARGIN) * ratio);
  const baked: Array<HTMLCanvasElement | undefined> = [];
  for (const picture of pictures) {
    if (!picture || picture.naturalWidth === 0) {
      baked.push(undefined);
      continue;
    }
    const canvas = document.createElement("canvas");
    canvas.width = full;
    canvas.height = full;
    const ctx = canvas.getContext("2d");
    if (!ctx) return null;
    const rect = containInSquare(picture.naturalWidth, picture.naturalHeight, side);
    // The picture is drawn far off the canvas and only its shadow is moved into view; shadow
    // offsets and blur are in device pixels.
    const away = full + 64;
    ctx.shadowColor = PET_SHADOW.colour;
    ctx.shadowBlur = PET_SHADOW.blur * ratio;
    ctx.shadowOffsetX = away;
    ctx.shadowOffsetY = PET_SHADOW.offsetY * ratio;
    ctx.drawImage(
      picture,
      (rect.x + SHADOW_MARGIN) * ratio - away,
      (rect.y + SHADOW_MARGIN) * ratio,
      rect.width * ratio,
      rect.height * ratio,
    );
    baked.push(canvas);
  }
  return baked;
}

/**
 * Bakes the running set's shadows for the pet's size and reports whether they are ready; while
 * they are not, the caller keeps the filter so the pet never shows without its shadow.
 */
export function useFrameShadows(player: PngFramePlayer, side: number) {
  // Follows only the decoded pictures, not every frame step.
  const [pictures, setPictures] = useState(player.decodedFrames);
  useEffect(() => {
    setPictures(player.decodedFrames);
    return player.subscribe(() => setPictures(player.decodedFrames));
  }, [player]);
  const ratio = typeof window === "undefined" ? 1 : window.devicePixelRatio || 1;
  const [baked, setBaked] = useState<{
    pictures: ReadonlyArray<HTMLImageElement | undefined>;
    side: number;
    ratio: number;
    shadows: Array<HTMLCanvasElement | undefined>;
  } | null>(null);
  useEffect(() => {
    if (pictures.length === 0) return;
    if (baked && baked.pictures === pictures && baked.side === side && baked.ratio === ratio) return;
    const shadows = bakeFrameShadows(pictures, side, ratio);
    setBaked(shadows ? { pictures, side, ratio, shadows } : null);
  }, [pictures, side, ratio]);
  const ready = baked !== null && baked.pictures === pictures && baked.side === side && baked.ratio === ratio;
  return ready ? baked : null;
}

/** The shadow beneath the built-in image: redrawn from the baked shadows at each frame step. */
export function PetShadow({
  player,
  shadows,
  side,
  ratio,
}: {
  player: PngFramePlayer;
  shadows: Array<HTMLCanvasElement | undefined>;
  side: number;
  ratio: number;
}) {
  useStores(player);
  const ref = useRef<HTMLCanvasElement>(null);
  const full = Math.round((side + 2 * SHADOW_MARGIN) * ratio);
  const frame = shadows.length === 0 ? undefined : shadows[player.frameIndex % shadows.length];
  useEffect(() => {
    const ctx = ref.current?.getContext("2d");
    if (!ctx) return;
    ctx.clearRect(0, 0, full, full);
    if (frame) ctx.drawImage(frame, 0, 0);
  }, [frame, full]);
  return (
    <div class="pet-shadow" aria-hidden="true">
      <canvas ref={ref} width={full} height={full} />
    </div>
  );
}
