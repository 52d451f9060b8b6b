// The store of the pet on show and its custom animation.
import { Store } from "../../store";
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
