import { render } from "preact";
import { ChatApp } from "./chat/ChatApp";
import "./styles/chat.css";

const root = document.getElementById("chat-app");
if (root) render(<ChatApp />, root);
