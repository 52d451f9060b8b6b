// Which element draws the pet, the renderer marker and title, and the playback diagnostics.
import { invoke } from "../../framework/commands";
import { getCurrentWindow } from "../../framework/window";

export type RendererKind = "canvas" | "image";

export const PET_LABEL = "Quillet桌面宠物";
export const PET_TITLE = "Quillet";
export const CANVAS_TITLE = "Quillet · 24fps frames";
export const CANVAS_MARKER = "rife-frames";

export interface RendererInputs {
  customActionSpec: unknown;
  canvasFirstFrame: string;
  frameLoadFailed: boolean;
}

export function chooseRenderer(inputs: RendererInputs): RendererKind {
  return inputs.customActionSpec != null && inputs.canvasFirstFrame !== "" && !inputs.frameLoadFailed
    ? "canvas"
    : "image";
}

/** The marker names the element on show: set for the canvas, absent for the built-in image. */
export function rendererMarker(kind: RendererKind): string | undefined {
  return kind === "canvas" ? CANVAS_MARKER : undefined;
}

/** Sends one playback diagnostic; never waited for, a failure is ignored. */
export function recordPetVideoDiagnostic(stage: string, source: string, detail: string): void {
  invoke("record_pet_video_diagnostic", { stage, source, detail }).catch(() => {});
}

function showTitle(title: string): void {
  document.title = title;
  // The window's own title is not the page's to change; the request is refused and ignored.
  getCurrentWindow()
    .setTitle(title)
    .catch(() => {});
}

/** Called each time the canvas player starts drawing. */
export function announceCanvasMode(): void {
  showTitle(CANVAS_TITLE);
}

/** Called when the built-in image takes the canvas's place again. */
export function announceImageMode(): void {
  if (document.title !== PET_TITLE) showTitle(PET_TITLE);
}
