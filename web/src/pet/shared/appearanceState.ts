// The store of the pet's appearance and the side of its square.
import { Store } from "../../store";
import type { Species } from "../frames/frameSets";
import { appearanceForPet, appearanceStyle, type PetAppearance } from "../settings/petAppearance";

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
    this.update("petVisualSize", size);
  }
}
