import { render } from "preact";
import { App } from "./pet/App";
import "./styles/main.css";

const root = document.getElementById("app");
if (root) render(<App />, root);
