// The pet window's size: the pet's square, taller while a notice shows, and widened to the left
// and upwards while the menu or a panel is open. The shell keeps the right and bottom edges.
import { invoke } from "../../framework/commands";

export const EXPANDED_EXTRA_WIDTH = 330;
export const EXPANDED_MIN_HEIGHT = 370;
export const NOTICE_EXTRA_HEIGHT = 86;
export const TYPING_CARE_EXTRA_HEIGHT = 132;

export interface WindowSizeInputs {
  petVisualSize: number;
  windowExpanded: boolean;
  noticeShown: boolean;
  typingCareNotice: boolean;
}

export interface WindowSize {
  width: number;
  height: number;
}

export function petWindowSize(inputs: WindowSizeInputs): WindowSize {
  const s = Math.round(inputs.petVisualSize);
  if (inputs.windowExpanded) return { width: s + EXPANDED_EXTRA_WIDTH, height: Math.max(EXPANDED_MIN_HEIGHT, s) };
  if (inputs.noticeShown)
    return { width: s, height: s + (inputs.typingCareNotice ? TYPING_CARE_EXTRA_HEIGHT : NOTICE_EXTRA_HEIGHT) };
  return { width: s, height: s };
}

/** Asks the shell for the size; the shell does nothing when it does not change. */
export async function fitPetWindow(inputs: WindowSizeInputs): Promise<void> {
  const { width, height } = petWindowSize(inputs);
  try {
    await invoke("resize_pet_window", { width, height, anchor: "right" });
  } catch {
    // The window keeps its size.
  }
}
