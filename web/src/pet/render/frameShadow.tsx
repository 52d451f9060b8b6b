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

/** Every frame's shadow in one canvas (one backing store), a cell of `cell` device pixels each. */
export interface ShadowSheet {
  sheet: HTMLCanvasElement;
  cell: number;
  columns: number;
  /** Per frame: whether it has a shadow (a frame without a picture has none). */
  present: boolean[];
}

/**
 * Renders the shadow alone (the picture itself is left out) of each frame contained in a square
 * of `side` CSS pixels, each into a cell of (side + 2 margin) x ratio device pixels. Returns null
 * where the browser has no 2D canvas.
 */
export function bakeFrameShadows(
  pictures: ReadonlyArray<HTMLImageElement | undefined>,
  side: number,
  ratio: number,
): ShadowSheet | null {
  const cell = Math.round((side + 2 * SHADOW_MARGIN) * ratio);
  const columns = Math.max(1, Math.ceil(Math.sqrt(pictures.length)));
  const rows = Math.max(1, Math.ceil(pictures.length / columns));
  const sheet = document.createElement("canvas");
  sheet.width = cell * columns;
  sheet.height = cell * rows;
  const ctx = sheet.getContext("2d");
  if (!ctx) return null;
  const present: boolean[] = [];
  pictures.forEach((picture, i) => {
    present.push(!!picture && picture.naturalWidth > 0);
    if (!picture || picture.naturalWidth === 0) return;
    const rect = containInSquare(picture.naturalWidth, picture.naturalHeight, side);
    const cx = (i % columns) * cell;
    const cy = Math.floor(i / columns) * cell;
    ctx.save();
    ctx.beginPath();
    ctx.rect(cx, cy, cell, cell);
    ctx.clip();
    // The picture is drawn off the sheet and only its shadow is moved into the cell; shadow
    // offsets and blur are in device pixels.
    const away = sheet.width + sheet.height + 64;
    ctx.shadowColor = PET_SHADOW.colour;
    ctx.shadowBlur = PET_SHADOW.blur * ratio;
    ctx.shadowOffsetX = away;
    ctx.shadowOffsetY = PET_SHADOW.offsetY * ratio;
    ctx.drawImage(
      picture,
      cx + (rect.x + SHADOW_MARGIN) * ratio - away,
      cy + (rect.y + SHADOW_MARGIN) * ratio,
      rect.width * ratio,
      rect.height * ratio,
    );
    ctx.restore();
  });
  return { sheet, cell, columns, present };
}

/**
 * Bakes the running set's shadows for the pet's size and reports whether they are ready; while
 * they are not, the caller keeps the filter so the pet never shows without its shadow.
 */
export function useFrameShadows(player: PngFramePlayer, side: number) {
  // Follows only the decoded pictures, not every frame step.
  const [pictures, setPictures] = useState(player.decodedFrames);
  const [restarts, setRestarts] = useState(player.restarts);
  useEffect(() => {
    const follow = () => {
      setPictures(player.decodedFrames);
      setRestarts(player.restarts);
    };
    follow();
    return player.subscribe(follow);
  }, [player]);
  const ratio = typeof window === "undefined" ? 1 : window.devicePixelRatio || 1;
  const [baked, setBaked] = useState<{
    restarts: number;
    side: number;
    ratio: number;
    shadows: ShadowSheet;
  } | null>(null);
  useEffect(() => {
    if (pictures.length === 0) return;
    if (baked && baked.restarts === restarts && baked.side === side && baked.ratio === ratio) return;
    const shadows = bakeFrameShadows(pictures, side, ratio);
    setBaked(shadows ? { restarts, side, ratio, shadows } : null);
    // Holding 25 decoded pictures costs far more memory than their shadows.
    if (shadows) player.releaseDecodedFrames();
  }, [pictures, restarts, side, ratio]);
  const ready = baked !== null && baked.restarts === restarts && baked.side === side && baked.ratio === ratio;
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
  shadows: ShadowSheet;
  side: number;
  ratio: number;
}) {
  useStores(player);
  const ref = useRef<HTMLCanvasElement>(null);
  const full = Math.round((side + 2 * SHADOW_MARGIN) * ratio);
  const count = shadows.present.length;
  const frame = count === 0 ? -1 : player.frameIndex % count;
  useEffect(() => {
    const ctx = ref.current?.getContext("2d");
    if (!ctx) return;
    ctx.clearRect(0, 0, full, full);
    if (frame < 0 || !shadows.present[frame]) return;
    const { sheet, cell, columns } = shadows;
    ctx.drawImage(sheet, (frame % columns) * cell, Math.floor(frame / columns) * cell, cell, cell, 0, 0, cell, cell);
  }, [frame, full, shadows]);
  return (
    <div class="pet-shadow" aria-hidden="true">
      <canvas ref={ref} width={full} height={full} />
    </div>
  );
}
