// The user's preferences: one record in page storage, merged over the defaults when the page is
// set up, saved and applied (always on top, autostart, releasing the dock) after every change.
import { invoke } from "../../framework/commands";
import { Store } from "../../store";
import { SETTINGS_KEY, SOUND_MARKER_KEY, readStored, writeStored } from "../../pageStorage";
import type { BehaviorState } from "../behavior/behaviorState";

export type PetSize = "small" | "standard" | "large";

export interface DesktopSettings {
  autostart: boolean;
  petSize: string;
  alwaysOnTop: boolean;
  realtimeAlerts: boolean;
  confirmedAlerts: boolean;
  otherPetAlerts: boolean;
  quietHours: boolean;
  quietStart: string;
  quietEnd: string;
  soundEffects: boolean;
  typingCare: boolean;
  windowInteraction: boolean;
  windowInteractionFrequency: string;
  /** Keys of older records survive a load and are written back. */
  [key: string]: unknown;
}

export const DEFAULT_SETTINGS: Readonly<DesktopSettings> = Object.freeze({
  autostart: false,
  petSize: "standard",
  alwaysOnTop: true,
  realtimeAlerts: true,
  confirmedAlerts: true,
  otherPetAlerts: true,
  quietHours: false,
  quietStart: "22:00",
  quietEnd: "08:00",
  soundEffects: false,
  typingCare: true,
  windowInteraction: false,
  windowInteractionFrequency: "standard",
});

export const SOUND_MARKER_VALUE = "applied";

const VISUAL_SIZES: Record<string, number> = { small: 220, standard: 280, large: 320 };

/** The side of the pet's square in CSS pixels. */
export function petVisualSize(petSize: unknown): number {
  return (typeof petSize === "string" && Object.hasOwn(VISUAL_SIZES, petSize) && VISUAL_SIZES[petSize]) || 280;
}

function freshDefaults(): DesktopSettings {
  return { ...DEFAULT_SETTINGS };
}

/** The stored record over the defaults; sounds start off once per installation. */
export function loadSettings(): DesktopSettings {
  try {
    const parsed: unknown = JSON.parse(readStored(SETTINGS_KEY) ?? "{}");
    const record: DesktopSettings = freshDefaults();
    if (parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)) Object.assign(record, parsed);
    delete record.coat;
    record.windowInteraction = false;
    if (readStored(SOUND_MARKER_KEY) !== SOUND_MARKER_VALUE) {
      record.soundEffects = false;
      writeStored(SOUND_MARKER_KEY, SOUND_MARKER_VALUE);
      writeStored(SETTINGS_KEY, JSON.stringify(record));
    }
    return record;
  } catch {
    return freshDefaults();
  }
}

export interface SettingsDeps {
  behavior: BehaviorState;
  /** The settings dialog's error line. */
  showError: (text: string) => void;
}

const DOCK_STATES = new Set(["window_top", "window_side", "desktop_item"]);

export class SettingsStore extends Store {
  private record: DesktopSettings;

  constructor(private readonly deps: SettingsDeps) {
    super();
    this.record = loadSettings();
  }

  get settings(): Readonly<DesktopSettings> {
    return this.record;
  }

  get petVisualSize(): number {
    return petVisualSize(this.record.petSize);
  }

  /** Changes one field; the record is saved and applied at once. */
  set<K extends keyof DesktopSettings>(key: K, value: DesktopSettings[K]): Promise<void> {
    this.record[key] = value;
    return this.recordChanged();
  }

  /** Saves the live record and pushes it to the shell; a failing command shows its text. */
  async applySettings(): Promise<void> {
    const record = this.record;
    record.windowInteraction = false;
    writeStored(SETTINGS_KEY, JSON.stringify(record));
    this.deps.showError("");
    try {
      await invoke("set_always_on_top", { enabled: record.alwaysOnTop });
      await invoke("set_autostart", { enabled: record.autostart });
      this.deps.behavior.setDockEdge("none");
      await invoke("release_window_dock");
      if (DOCK_STATES.has(this.deps.behavior.currentBehavior)) this.deps.behavior.requestBehavior("idle", true);
    } catch (error) {
      this.deps.showError(String(error));
    }
  }

  async resetSettings(): Promise<void> {
    this.record = freshDefaults();
    // The replacement is a change of its own, which applies once; then the reset applies.
    void this.recordChanged();
    await this.applySettings();
  }

  private recordChanged(): Promise<void> {
    this.changed();
    return this.applySettings();
  }
}
