// Where a custom frame's picture must move for the pet to stand in the middle of its square,
// measured on the picture's opaque pixels (the frame loads measure frame 0 of each action).
import { UNACCELERATED, type FrameSource } from "../render/shadowedFrames";

/** Pixels with an alpha above this count as part of the pet. */
const OPAQUE_ALPHA = 16;
const MAX_OFFSET_SHARE = 0.18;
const FEET_BAND_SHARE = 0.08;

export interface Pixels {
  data: ArrayLike<number>;
  width: number;
  height: number;
}

/** The picture's RGBA pixels at its natural size, drawn on a scratch canvas, or null. */
export function readImagePixels(image: FrameSource): Pixels | null {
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
export function frameCentreOffset<Image extends FrameSource>(
  action: string,
  image: Image,
  readPixels: (image: Image) => Pixels | null = readImagePixels,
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
