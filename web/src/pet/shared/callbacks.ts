// The callbacks through which the account and pet-list parts of the pet window reach the
// window's other parts: the context menu, notices and sounds, the pet's appearance and the
// custom-animation sync. Each part that provides one of these replaces its entry in
// PetPageRoot.callbacks; until then the entry does the least that keeps the window coherent.
import type { InstalledAnimation } from "../../framework/commands";
import type { PetRecord } from "./pets";

export interface BubbleOptions {
  kind?: string;
  /** Makes the notice clickable. */
  onClick?: () => void;
}

export type SoundName = "open" | "close" | "confirm" | "tap" | "event";

export interface PetWindowCallbacks {
  closeContextMenu(): void;
  showBubble(text: string, durationMs: number, options?: BubbleOptions): void;
  showPetSwitchNotice(text: string, durationMs: number): void;
  playSound(name: SoundName, volume: number): void;
  /** Sets the pet's appearance for a pet; "custom" when its custom animation applies. */
  applyAppearance(pet: PetRecord, species?: "custom"): void;
  /** Queues a sync of the pet's custom animation; null when there is nothing to show. */
  syncPetAnimation(pet: PetRecord): Promise<InstalledAnimation | null>;
  /** Makes the saved pet current with its cached custom animation, when there is one. */
  restoreCachedAnimation(): Promise<void>;
}
