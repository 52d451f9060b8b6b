// State that later parts of the pet window fill in: the chosen pet and its custom animation,
// the panels, the appearance and the settings. Until they do, these hold their start values.
import { Store } from "./store";
import type { Species } from "../frames/frameSets";

export interface CurrentPet {
  name: string;
  petKey: string;
}

/** A custom animation that is ready to play (its shape is the custom frames part's). */
export interface ActiveCustomAnimation {
  animationVersion: string;
  actions: string[];
}

export class PetSelectionState extends Store {
  currentPet: CurrentPet | null = null;
  activeCustomAnimation: ActiveCustomAnimation | null = null;

  set(pet: CurrentPet | null, animation: ActiveCustomAnimation | null): void {
    this.currentPet = pet;
    this.activeCustomAnimation = animation;
    this.changed();
  }
}

/** What the renderer needs of the custom-frame canvas player. */
export class CustomFramesState extends Store {
  /** The custom action of the display state, when the active animation has one. */
  customActionSpec: unknown = null;
  /** Set once the first frame of the action is ready to draw. */
  canvasFirstFrame = "";
  frameLoadFailed = false;

  update(values: Partial<Pick<CustomFramesState, "customActionSpec" | "canvasFirstFrame" | "frameLoadFailed">>): void {
    Object.assign(this, values);
    this.changed();
  }

  /** Loads the custom frames a coming director pick will show; nothing without an animation. */
  preloadPickFrames(_state: string): void {}
}

export class AppearanceState extends Store {
  species: Species = "pombiloo";
  /** Side of the pet's square in CSS pixels. */
  petVisualSize = 280;
  scaleX = 1;
  scaleY = 1;

  setSpecies(species: Species): void {
    if (species === this.species) return;
    this.species = species;
    this.scaleX = species === "pombiloo-dog" ? 1.07 : 1;
    this.changed();
  }
}

export class PanelFlags extends Store {
  loginOpen = false;
  petPickerOpen = false;
  settingsOpen = false;
  aboutOpen = false;
  settingsError = "";

  showSettingsError(text: string): void {
    this.settingsError = text;
    this.changed();
  }

  hideSettings(): void {
    if (!this.settingsOpen) return;
    this.settingsOpen = false;
    this.changed();
  }
}
