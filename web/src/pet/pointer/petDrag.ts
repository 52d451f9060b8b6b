// Press tracking and dragging of the whole pet window. A press becomes a drag once the pointer
// has moved 6 px; the pet faces the way it is pulled, with a 14 px hysteresis. Every drag ends
// where the pointer lets go.
import type { CurrentWindow } from "../../framework/window";
import type { BehaviorState } from "../behavior/behaviorState";
import type { Facing, PointerState } from "./pointerState";

export const DRAG_THRESHOLD_PX = 6;
export const FACING_HYSTERESIS_PX = 14;
export const PRESS_IGNORED =
  ".event-bubble, .pet-switch-notice, .interaction-notice, .context-menu, .login-layer, .login-dialog, " +
  ".settings-dialog, .animation-review-panel, button, input, select";

export interface Point {
  x: number;
  y: number;
}

export interface DragDeps {
  behavior: BehaviorState;
  pointer: PointerState;
  closeContextMenu: () => void;
  /** Sets the dock edge to none and releases the shell's dock. */
  releaseDock: () => Promise<void>;
  window: CurrentWindow;
  /** The page runs where the window is moved by the page itself (the user agent names Windows). */
  movesWindowItself: () => boolean;
  nextFrame: () => Promise<void>;
}

interface Press {
  pointerId: number;
  press: Point;
  live: Point;
  started: boolean;
  reference: number;
  released: boolean;
  release: () => void;
  releasedSignal: Promise<void>;
  removeListeners: () => void;
}

/** The facing after a move to x, and the new reference, under the hysteresis. */
export function followFacing(facing: Facing, reference: number, x: number): { facing: Facing; reference: number } {
  if (facing === "left") {
    const ref = Math.min(reference, x);
    return x - ref >= FACING_HYSTERESIS_PX ? { facing: "right", reference: x } : { facing, reference: ref };
  }
  const ref = Math.max(reference, x);
  return ref - x >= FACING_HYSTERESIS_PX ? { facing: "left", reference: x } : { facing, reference: ref };
}

export class PetDrag {
  private tracked: Press | null = null;

  constructor(private readonly deps: DragDeps) {}

  get pressTracked(): boolean {
    return this.tracked !== null;
  }

  onPetPointerDown(event: PointerEvent): void {
    if (event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest(PRESS_IGNORED)) return;
    this.endPress();

    let release = () => {};
    const releasedSignal = new Promise<void>((resolve) => (release = resolve));
    const point = { x: event.screenX, y: event.screenY };
    const press: Press = {
      pointerId: event.pointerId,
      press: point,
      live: { ...point },
      started: false,
      reference: point.x,
      released: false,
      release: () => {
        if (press.released) return;
        press.released = true;
        release();
      },
      releasedSignal,
      removeListeners: () => {},
    };
    const onMove = (e: PointerEvent) => this.onPointerMove(press, e);
    const onUp = (e: PointerEvent) => {
      if (e.pointerId === press.pointerId) this.endPress();
    };
    window.addEventListener("pointermove", onMove, true);
    window.addEventListener("pointerup", onUp, true);
    window.addEventListener("pointercancel", onUp, true);
    // A native move-drag swallows the release: the framework reports the drag's end instead.
    const offDragEnded = this.deps.window.onDragEnded(() => {
      if (this.tracked === press) this.endPress();
    });
    press.removeListeners = () => {
      window.removeEventListener("pointermove", onMove, true);
      window.removeEventListener("pointerup", onUp, true);
      window.removeEventListener("pointercancel", onUp, true);
      offDragEnded();
    };
    this.tracked = press;
  }

  /** Forgets the press and fires its release signal (which ends a drag still running). */
  endPress(): void {
    const press = this.tracked;
    if (!press) return;
    this.tracked = null;
    press.removeListeners();
    press.release();
  }

  private onPointerMove(press: Press, event: PointerEvent): void {
    if (event.pointerId !== press.pointerId || (event.buttons & 1) === 0) return;
    // When the window manager takes the pointer for a native move, the view may report the press
    // point once more: that is not where the pointer is, and would turn the pet round.
    if (press.started && event.screenX === press.press.x && event.screenY === press.press.y) return;
    press.live.x = event.screenX;
    press.live.y = event.screenY;
    if (!press.started) {
      if (Math.hypot(press.live.x - press.press.x, press.live.y - press.press.y) < DRAG_THRESHOLD_PX) return;
      press.started = true;
      press.reference = press.live.x;
      const initial: Facing = press.live.x < press.press.x ? "left" : "right";
      void this.runPetDrag(initial, press.releasedSignal, press.live, press.press);
      return;
    }
    const next = followFacing(this.deps.pointer.facing, press.reference, press.live.x);
    press.reference = next.reference;
    this.deps.pointer.setFacing(next.facing);
  }

  async runPetDrag(initial: Facing, released: Promise<void>, live: Point, press: Point): Promise<void> {
    const d = this.deps;
    let done = false;
    void released.then(() => (done = true));
    d.closeContextMenu();
    d.pointer.setFacing(initial);
    d.pointer.setDragging(true);
    d.behavior.requestBehavior("dragged", true);
    try {
      await d.nextFrame();
      await d.releaseDock();
      const start = await d.window.outerPosition();
      if (d.movesWindowItself()) {
        const scale = await d.window.scaleFactor();
        while (!done) {
          await d.window.setPosition(
            start.x + Math.round((live.x - press.x) * scale),
            start.y + Math.round((live.y - press.y) * scale),
          );
          await d.nextFrame();
        }
      } else {
        await d.window.startDragging();
        await released;
      }
    } catch {
      // A failed move or drag start ends the drag; the user is not told.
    } finally {
      d.behavior.requestBehavior("idle", true);
      d.pointer.setDragging(false);
      d.pointer.setFacing("none");
    }
  }
}
