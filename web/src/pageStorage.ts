// Page storage for every page: the keys each page keeps (the pages of one program share one
// storage, so every key is named here once), and guarded reads and writes: a read that fails
// gives null, a write that fails (quota, storage switched off) is ignored, so the steps after
// it still run.

// The update loop's last stage, written by the pet window, read by its About dialog.
export const UPDATE_STATE_KEY = "velinka-desktop-update-state";
/** Busy name to last heartbeat time, written by every page, read by the update loop. */
export const UPDATE_ACTIVITY_KEY = "velinka-desktop-update-activity";
// The pet window's settings, and the mark that the sound default was applied once.
export const SETTINGS_KEY = "velinka-desktop-settings";
export const SOUND_MARKER_KEY = "velinka-sound-default-off-v1";
/** Followed by the user and the pet: that pet's appearance. */
export const APPEARANCE_KEY_PREFIX = "velinka-pet-appearance:";
/** Followed by the UTC day: the typing-care count of that day. */
export const TYPING_CARE_PREFIX = "velinka-typing-care:";
export const LAST_MESSAGE_KEY = "velinka-typing-care:last-message";
/** The pet chosen on this machine: written by the pet window, read by the chat page. */
export const DEVICE_PET_KEY = "velinka-current-pet:device-default";
export const PET_METADATA_KEY = "velinka-current-pet-metadata:device-default";
/** Followed by the user: the pet that user chose. */
export const USER_PET_KEY_PREFIX = "velinka-current-pet:";
/** Followed by the conversation and its unread count: when that notice was shown. */
export const PROACTIVE_NOTICE_PREFIX = "velinka-proactive-notice:";

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** True when the value was stored. */
export function writeStored(key: string, value: string): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}
