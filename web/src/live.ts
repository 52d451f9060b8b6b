// The camera window's page: static markup, brought to life by this script. Importing the
// framework module installs the page's event receiver.
import "./framework/core";
import "./styles/live.css";

const page = document.querySelector<HTMLElement>(".live-page");
if (page) page.dataset.ready = "true";
