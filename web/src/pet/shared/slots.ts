// State that later parts of the pet window fill in: the chosen pet and its custom animation,
// the panels, the appearance and the settings. Until they do, these hold their start values.
import { Store } from "./store";
import type { Species } from "../frames/frameSets";
import type { ActiveCustomAnimation } from "../custom/animationRecord";

export interface CurrentPet {
  name: string;
  petKey: string;
}


export class PetSelectionState extends Store {
  currentPet: CurrentPet | null = null;
  activeCustomAnimation: ActiveCustomAnimation | null = null;

  set(pet: CurrentPet | null, animation: ActiveCustomAnimation | null): void {
    this.currentPet = pet;
    this.activeCustomAnimation = animation;
    this.changed();
  }

  setActiveCustomAnimation(animation: ActiveCustomAnimation | null): void {
    this.activeCustomAnimation = animation;
    this.changed();
  }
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
