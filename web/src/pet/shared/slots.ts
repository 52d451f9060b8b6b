// State that later parts of the pet window fill in: the chosen pet and its custom animation,
// the panels, the appearance and the settings. Until they do, these hold their start values.
import { Store } from "./store";
import type { Species } from "../frames/frameSets";
import type { ActiveCustomAnimation } from "../custom/animationRecord";
import { builtInDefaultPet, type PetRecord } from "./pets";
import { appearanceForPet, appearanceStyle, type PetAppearance } from "../settings/petAppearance";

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

/** The pet's appearance and the side of its square (from the "petSize" setting). */
export class AppearanceState extends Store {
  appearance: PetAppearance = appearanceForPet(null);
  /** Side of the pet's square in CSS pixels. */
  petVisualSize = 280;

  get species(): Species {
    return this.appearance.species;
  }

  get scaleX(): number {
    return appearanceStyle(this.appearance).scaleX;
  }

  get scaleY(): number {
    return appearanceStyle(this.appearance).scaleY;
  }

  setAppearance(appearance: PetAppearance): void {
    this.appearance = appearance;
    this.changed();
  }

  setSpecies(species: Species): void {
    if (species === this.species) return;
    this.setAppearance({ ...this.appearance, species, ears: species === "pombiloo-dog" ? "wide" : "natural" });
  }

  setVisualSize(size: number): void {
    if (size === this.petVisualSize) return;
    this.petVisualSize = size;
    this.changed();
  }
}

/**
 * The panel flags of the pet window. The event detail, today summary and in-window chat panels
 * are never opened; their flags stay false and count only for the rules below.
 */
export class PanelFlags extends Store {
  loginOpen = false;
  petPickerOpen = false;
  settingsOpen = false;
  aboutOpen = false;
  eventDetailOpen = false;
  todaySummaryOpen = false;
  petChatOpen = false;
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

  setSettingsOpen(open: boolean): void {
    if (open === this.settingsOpen) return;
    this.settingsOpen = open;
    this.changed();
  }

  setAboutOpen(open: boolean): void {
    if (open === this.aboutOpen) return;
    this.aboutOpen = open;
    this.changed();
  }

  showSettingsError(text: string): void {
    if (text === this.settingsError) return;
    this.settingsError = text;
    this.changed();
  }

  hideSettings(): void {
    this.setSettingsOpen(false);
  }

  /** Every flag but the review panel's, which its own module holds. */
  get anyFlagSet(): boolean {
    return (
      this.loginOpen ||
      this.petPickerOpen ||
      this.settingsOpen ||
      this.aboutOpen ||
      this.eventDetailOpen ||
      this.todaySummaryOpen ||
      this.petChatOpen
    );
  }
}
