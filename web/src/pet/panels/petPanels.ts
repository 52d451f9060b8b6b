// The right-click menu, the settings and About dialogs, and the keys and focus events that
// close them. The panel flags live in PanelFlags; the menu and dialog state lives here.
import { invoke } from "../../framework/commands";
import type { CurrentWindow } from "../../framework/window";
import { Store } from "../../store";
import type { PanelFlags } from "../shared/panelFlags";
import { readUpdateState, type AboutUpdateState } from "./aboutInfo";
import { EXPANDED_EXTRA_WIDTH, EXPANDED_MIN_HEIGHT } from "./windowSize";

export const MENU_MARGIN_PX = 6;
export const DIALOG_MARGIN_PX = 8;

export interface PetPanelsDeps {
  panels: PanelFlags;
  window: CurrentWindow;
  getVersion: () => Promise<string>;
  playSound: (name: string, volume: number) => void;
  petVisualSize: () => number;
  /** The page's inner size now, before the window widens for the menu. */
  innerSize: () => { width: number; height: number };
  reviewShown: () => boolean;
  closeAnimationReview: () => void;
  closePetPicker: () => void;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export class PetPanels extends Store {
  contextMenuOpen = false;
  menuX = 0;
  menuY = 0;
  settingsOffsetX = 0;
  settingsOffsetY = 0;
  aboutVersion = "";
  aboutUpdate: AboutUpdateState = { stage: "", version: "", at: "" };

  private endSettingsDrag: (() => void) | undefined;

  constructor(private readonly deps: PetPanelsDeps) {
    super();
  }

  /** The expanded window's size for the pet's square. */
  private expandedSize(): { width: number; height: number } {
    const s = Math.round(this.deps.petVisualSize());
    return { width: s + EXPANDED_EXTRA_WIDTH, height: Math.max(EXPANDED_MIN_HEIGHT, s) };
  }

  /** Opens the menu under the pointer (page coordinates before the window widens). */
  async openContextMenu(x: number, y: number): Promise<void> {
    try {
      await this.deps.window.setFocus();
    } catch {
      return;
    }
    // The window grows to the left and upwards, so the pointer's place moves by the growth.
    const expanded = this.expandedSize();
    const now = this.deps.innerSize();
    this.menuX = x + Math.max(0, expanded.width - now.width);
    this.menuY = y + Math.max(0, expanded.height - now.height);
    this.contextMenuOpen = true;
    this.changed();
  }

  /** Pulls the rendered menu back inside the expanded window. */
  clampContextMenu(width: number, height: number): void {
    const expanded = this.expandedSize();
    const x = Math.max(MENU_MARGIN_PX, Math.min(this.menuX, expanded.width - width - MENU_MARGIN_PX));
    const y = Math.max(MENU_MARGIN_PX, Math.min(this.menuY, expanded.height - height - MENU_MARGIN_PX));
    if (x === this.menuX && y === this.menuY) return;
    this.menuX = x;
    this.menuY = y;
    this.changed();
  }

  closeContextMenu(): void {
    if (!this.contextMenuOpen) return;
    this.contextMenuOpen = false;
    this.changed();
  }

  async runDesktopAction(action: "reset_position" | "quit"): Promise<void> {
    this.closeContextMenu();
    try {
      await invoke("desktop_action", { action });
    } catch {
      // Nothing is shown.
    }
  }

  openSettingsDialog(): void {
    this.closeContextMenu();
    this.deps.playSound("open", 0.16);
    this.endSettingsDrag?.();
    this.settingsOffsetX = 0;
    this.settingsOffsetY = 0;
    this.changed();
    this.deps.panels.setSettingsOpen(true);
    this.deps.panels.showSettingsError("");
  }

  closeSettingsDialog(): void {
    if (!this.deps.panels.settingsOpen) return;
    this.deps.playSound("close", 0.12);
    this.endSettingsDrag?.();
    this.deps.panels.setSettingsOpen(false);
  }

  /**
   * Drags the settings dialog by its header: the offset follows the pointer, bounded so the
   * dialog stays 8 px inside the window.
   */
  dragSettingsDialog(event: PointerEvent, box: Box, windowWidth: number, windowHeight: number): void {
    if (event.button !== 0) return;
    this.endSettingsDrag?.();
    const pointerId = event.pointerId;
    const startX = event.clientX;
    const startY = event.clientY;
    const offsetX = this.settingsOffsetX;
    const offsetY = this.settingsOffsetY;
    const bound = (v: number, low: number, high: number) => Math.min(Math.max(v, low), Math.max(low, high));
    const onMove = (e: PointerEvent) => {
      if (e.pointerId !== pointerId) return;
      const dx = bound(e.clientX - startX, DIALOG_MARGIN_PX - box.left, windowWidth - DIALOG_MARGIN_PX - box.right);
      const dy = bound(e.clientY - startY, DIALOG_MARGIN_PX - box.top, windowHeight - DIALOG_MARGIN_PX - box.bottom);
      this.settingsOffsetX = offsetX + dx;
      this.settingsOffsetY = offsetY + dy;
      this.changed();
    };
    const onEnd = (e: PointerEvent) => {
      if (e.pointerId === pointerId) end();
    };
    const end = () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onEnd);
      window.removeEventListener("pointercancel", onEnd);
      if (this.endSettingsDrag === end) this.endSettingsDrag = undefined;
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onEnd);
    window.addEventListener("pointercancel", onEnd);
    this.endSettingsDrag = end;
  }

  async openAboutDialog(): Promise<void> {
    this.closeContextMenu();
    this.deps.playSound("open", 0.16);
    const update = readUpdateState();
    let version = "";
    try {
      version = String(await this.deps.getVersion());
    } catch {
      // Shown as "—".
    }
    this.aboutVersion = version;
    this.aboutUpdate = update;
    this.changed();
    this.deps.panels.setAboutOpen(true);
  }

  closeAboutDialog(): void {
    if (!this.deps.panels.aboutOpen) return;
    this.deps.playSound("close", 0.12);
    this.deps.panels.setAboutOpen(false);
  }

  onEscape(): void {
    this.closeContextMenu();
    this.closeSettingsDialog();
    this.closeAboutDialog();
    if (this.deps.reviewShown()) this.deps.closeAnimationReview();
  }

  /** The pet window lost the focus: the About dialog, sign-in and review panels stay. */
  onWindowFocusLost(): void {
    this.closeContextMenu();
    this.deps.closePetPicker();
    this.closeSettingsDialog();
  }

  dispose(): void {
    this.endSettingsDrag?.();
  }
}
