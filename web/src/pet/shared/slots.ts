// State that later parts of the pet window fill in: the chosen pet and its custom animation,
// the panels, the appearance and the settings. Until they do, these hold their start values.
import { Store } from "./store";
import type { Species } from "../frames/frameSets";
import type { ActiveCustomAnimation } from "../custom/animationRecord";
import { builtInDefaultPet, type PetRecord } from "./pets";

/** The pet on show and its custom animation. */
export class PetSelectionState extends Store {
  /** Never empty: the built-in default pet while nobody is signed in. */
  currentPet: PetRecord = builtInDefaultPet("cat");
  activeCustomAnimation: ActiveCustomAnimation | null = null;
  /** Raised by every selection; a sync answer applies only while it is unchanged. */
  selectionGeneration = 0;

  set(pet: PetRecord, animation: ActiveCustomAnimation | null): void {
    this.currentPet = pet;
    this.activeCustomAnimation = animation;
    this.changed();
  }

  /** Tells the views that the current pet's record changed in place (its avatar). */
  touch(): void {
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

  setLoginOpen(open: boolean): void {
    if (open === this.loginOpen) return;
    this.loginOpen = open;
    this.changed();
  }

  setPetPickerOpen(open: boolean): void {
    if (open === this.petPickerOpen) return;
    this.petPickerOpen = open;
    this.changed();
  }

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
