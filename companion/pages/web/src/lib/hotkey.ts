// Hotkeys as the program writes them: "shift+", "control+", "alt+", "super+"
// in this order, then the key's code value (KeyK, Digit1, Space, F5).

export interface KeyLike {
  code: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const MODIFIER_CODES = new Set([
  "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight",
  "MetaLeft", "MetaRight", "OSLeft", "OSRight", "AltGraph",
]);

/// The hotkey text of a key press, or null while only modifiers are held or
/// when no modifier other than Shift is (the program refuses such hotkeys).
export function hotkeyOf(e: KeyLike): string | null {
  if (!e.code || MODIFIER_CODES.has(e.code)) return null;
  if (!e.ctrlKey && !e.altKey && !e.metaKey) return null;
  return (e.shiftKey ? "shift+" : "") + (e.ctrlKey ? "control+" : "") + (e.altKey ? "alt+" : "") +
    (e.metaKey ? "super+" : "") + e.code;
}

const MODIFIER_LABELS: Record<string, string> = {
  shift: "Shift", control: "Ctrl", ctrl: "Ctrl", alt: "Alt", option: "Alt", super: "Super", command: "Super",
  cmd: "Super", cmdorctrl: "Ctrl", commandorcontrol: "Ctrl", commandorctrl: "Ctrl", cmdorcontrol: "Ctrl",
};

function keyLabel(key: string): string {
  const m = /^(?:Key([A-Z])|Digit([0-9])|Numpad([0-9]))$/i.exec(key);
  if (m) return (m[1] ?? m[2] ?? m[3]).toUpperCase();
  const arrows: Record<string, string> = { arrowup: "↑", up: "↑", arrowdown: "↓", down: "↓", arrowleft: "←", left: "←", arrowright: "→", right: "→" };
  return arrows[key.toLowerCase()] ?? (key.length === 1 ? key.toUpperCase() : key);
}

/// A hotkey text for display: "Shift+Alt+Space", "Ctrl+K"; empty for none.
export function hotkeyLabel(text: string | null | undefined): string {
  if (!text || !text.trim()) return "";
  const tokens = text.split("+").map((t) => t.trim()).filter(Boolean);
  if (tokens.length === 0) return "";
  const key = tokens.pop() as string;
  return [...tokens.map((t) => MODIFIER_LABELS[t.toLowerCase()] ?? t), keyLabel(key)].join("+");
}
