// The pet's gaze towards the pointer and the facing and dragging marks of a drag.
import { Store } from "../../store";

export type Facing = "none" | "left" | "right";

/** States in which the gaze keeps its last value. */
const GAZE_FROZEN = new Set(["stretch", "rest", "roam", "happy", "window_peek", "window_climb"]);

const clamp = (v: number) => Math.max(-1, Math.min(1, v));

export class PointerState extends Store {
  gazeX = 0;
  gazeY = 0;
  facing: Facing = "none";
  isDragging = false;

  /** A mouse move over the stage, in page coordinates of a page of the given inner size. */
  onPetMouseMove(x: number, y: number, width: number, height: number, behavior: string): void {
    if (GAZE_FROZEN.has(behavior)) return;
    const halfW = width / 2 || 1;
    const halfH = height / 2 || 1;
    this.setGaze(clamp((x - halfW) / halfW), clamp((y - halfH) / halfH));
  }

  onPetMouseLeave(): void {
    this.setGaze(0, 0);
  }

  setFacing(facing: Facing): void {
    this.update("facing", facing);
  }

  setDragging(dragging: boolean): void {
    this.update("isDragging", dragging);
  }

  /** The style variables of the layer that carries the pet. */
  get lookStyle(): Record<string, string> {
    return {
      "--look-x": `${this.gazeX * 7}px`,
      "--look-y": `${this.gazeY * 4}px`,
      "--look-rotate": `${this.gazeX * 2.2}deg`,
    };
  }

  private setGaze(x: number, y: number): void {
    if (x === this.gazeX && y === this.gazeY) return;
    this.gazeX = x;
    this.gazeY = y;
    this.changed();
  }
}
