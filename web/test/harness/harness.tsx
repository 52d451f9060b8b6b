// Test harness (never shipped): the pet window's App with its composition root in the test's hands,
// so that browser tests can reach states the later parts of the page will drive (another species,
// a custom animation for the review panel).
import { render } from "preact";
import { App } from "../../src/pet/App";
import { PetPageRoot } from "../../src/pet/petPageRoot";
import type { Species } from "../../src/pet/frames/frameSets";
import { frameCentreOffset } from "../../src/pet/custom/frameCentring";
import "../../src/styles/main.css";

declare global {
  interface Window {
    __harness?: { state: PetPageRoot; frameCentreOffset: typeof frameCentreOffset };
  }
}

const state = new PetPageRoot();
const species = new URLSearchParams(location.search).get("species");
if (species) state.appearance.setSpecies(species as Species);
window.__harness = { state, frameCentreOffset };
const root = document.getElementById("app");
if (root) render(<App state={state} />, root);
