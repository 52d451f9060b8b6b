// The current window and the framework's built-in application and dialog calls.
import { invokeByName, listen, type UnlistenFn } from "./core";

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface CurrentWindow {
  /** Outer top-left corner in physical pixels. */
  outerPosition(): Promise<PhysicalPosition>;
  scaleFactor(): Promise<number>;
  /** Moves the window's outer top-left corner to a physical position. */
  setPosition(x: number, y: number): Promise<void>;
  /** Starts a native move-drag; resolves once started. Its end arrives as onDragEnded. */
  startDragging(): Promise<void>;
  setFocus(): Promise<void>;
  /** Not granted to the pages: it rejects with the permission error. */
  setTitle(title: string): Promise<void>;
  onDragEnded(handler: () => void): UnlistenFn;
  /** The native window gained (true) or lost (false) the focus. */
  onFocusChanged(handler: (focused: boolean) => void): UnlistenFn;
}

export const DRAG_ENDED_EVENT = "fw:drag-ended";
export const FOCUS_CHANGED_EVENT = "fw:focus-changed";

const currentWindow: CurrentWindow = {
  outerPosition: () => invokeByName<PhysicalPosition>("window.outer_position"),
  scaleFactor: () => invokeByName<number>("window.scale_factor"),
  setPosition: async (x, y) => {
    await invokeByName("window.set_position", { x: Math.round(x), y: Math.round(y) });
  },
  startDragging: async () => {
    await invokeByName("window.start_dragging");
  },
  setFocus: async () => {
    await invokeByName("window.set_focus");
  },
  setTitle: async (title) => {
    await invokeByName("window.set_title", { title });
  },
  onDragEnded: (handler) => listen(DRAG_ENDED_EVENT, () => handler()),
  onFocusChanged: (handler) => listen<unknown>(FOCUS_CHANGED_EVENT, (focused) => handler(focused === true)),
};

export function getCurrentWindow(): CurrentWindow {
  return currentWindow;
}

export function getVersion(): Promise<string> {
  return invokeByName<string>("app.version");
}

export function getName(): Promise<string> {
  return invokeByName<string>("app.name");
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

/** The native open-file dialog: a path, a list of paths with `multiple`, or null when cancelled. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invokeByName<string | string[] | null>("dialog.open", { ...options });
}
