// The camera window's page script. Importing the framework module installs the page's event
// receiver.
import "./framework/core";
import "./styles/live.css";
import { startLivePage } from "./live/livePage";

const stop = startLivePage();
window.addEventListener("pagehide", stop);
