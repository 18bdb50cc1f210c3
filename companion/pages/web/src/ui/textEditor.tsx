// A plain-text field that stays quick with long texts: an editable element
// with one block a line (lib/plainText) in place of a textarea. The page
// gives the text and hears each change; the element keeps what the user
// typed and is filled again only when the text comes from elsewhere. Like a
// textarea it answers `value` to scripts.
import { useLayoutEffect, useRef } from "preact/hooks";
import type { Ref } from "preact";
import { fillLines, textOf } from "../lib/plainText";

interface Props {
  value: string;
  onInput: (text: string) => void;
  readOnly?: boolean;
  placeholder?: string;
  label?: string;
  class?: string;
  editorRef?: Ref<HTMLDivElement>;
}

export function TextEditor({ value, onInput, readOnly, placeholder, label, class: cls, editorRef }: Props) {
  const element = useRef<HTMLDivElement | null>(null);
  const shown = useRef<string | null>(null); // the text the element holds

  useLayoutEffect(() => {
    const el = element.current;
    if (!el || value === shown.current) return;
    fillLines(el, value);
    shown.current = value;
  }, [value]);

  useLayoutEffect(() => {
    const el = element.current;
    if (!el) return;
    Object.defineProperty(el, "value", {
      configurable: true,
      get: () => textOf(el),
      set: (text: string) => {
        fillLines(el, String(text));
        shown.current = String(text);
      },
    });
  }, []);

  return (
    <div
      ref={(el) => {
        element.current = el;
        if (typeof editorRef === "function") editorRef(el);
        else if (editorRef) editorRef.current = el;
      }}
      class={cls}
      role="textbox"
      aria-multiline="true"
      aria-label={label}
      aria-readonly={readOnly ? "true" : undefined}
      data-placeholder={placeholder}
      contentEditable={readOnly ? "false" : "plaintext-only"}
      onInput={() => {
        const el = element.current;
        if (!el) return;
        const text = textOf(el);
        shown.current = text;
        onInput(text);
      }}
    />
  );
}
