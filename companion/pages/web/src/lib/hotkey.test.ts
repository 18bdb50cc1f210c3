import { describe, expect, it } from "vitest";
import { hotkeyLabel, hotkeyOf } from "./hotkey";

const key = (code: string, mods: Partial<Record<"shiftKey" | "ctrlKey" | "altKey" | "metaKey", boolean>> = {}) => ({
  code, shiftKey: false, ctrlKey: false, altKey: false, metaKey: false, ...mods,
});

describe("hotkeys", () => {
  it.each([
    [key("Space", { shiftKey: true, altKey: true }), "shift+alt+Space"],
    [key("KeyK", { metaKey: true, ctrlKey: true, shiftKey: true, altKey: true }), "shift+control+alt+super+KeyK"],
    [key("Digit1", { ctrlKey: true }), "control+Digit1"],
    [key("KeyK", { shiftKey: true }), null],
    [key("KeyK"), null],
    [key("ShiftLeft", { shiftKey: true, ctrlKey: true }), null],
  ])("a press of %o is %s", (e, text) => expect(hotkeyOf(e)).toBe(text));

  it.each([
    ["alt+shift+Space", "Alt+Shift+Space"],
    ["shift+control+KeyK", "Shift+Ctrl+K"],
    ["CmdOrCtrl+Digit5", "Ctrl+5"],
    ["super+ArrowUp", "Super+↑"],
    ["", ""],
    [null, ""],
  ])("%s reads %s", (text, label) => expect(hotkeyLabel(text)).toBe(label));
});
