// Every page's start: the shared look, the session and language, then the
// page's own component in #root.
import { render, type ComponentType } from "preact";
import { startPage } from "../lib/app";
import "./theme.css";

export function mount(Page: ComponentType) {
  const root = document.getElementById("root");
  if (!root) return;
  startPage()
    .catch((e) => console.error(e))
    .then(() => render(<Page />, root));
}

/// Calls `fn` once the browser has painted the current frame.
export function afterPaint(fn: () => void) {
  requestAnimationFrame(() => requestAnimationFrame(fn));
}
