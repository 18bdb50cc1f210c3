// The pages' words in the six interface languages. Where the program's own
// menus say the same thing, the words are the same.
import { en, type Plural, type Words } from "./words/en";
import { ru } from "./words/ru";
import { es } from "./words/es";
import { de } from "./words/de";
import { zh } from "./words/zh";
import { ja } from "./words/ja";

export type WordKey = keyof Words;

const tables: Record<string, Partial<Words>> = { en, ru, es, de, zh, ja };

/// The table of a "uiLanguage" value: the part before the first "-", exact
/// lower case, else English (as the program itself reads it).
export function languageCode(ui: string): string {
  const code = ui.split("-")[0];
  return code in tables ? code : "en";
}

let code = "en";
const watchers = new Set<() => void>();

export function setLanguage(ui: string) {
  const next = languageCode(ui);
  if (next === code) return;
  code = next;
  if (typeof document !== "undefined") document.documentElement.setAttribute("lang", code);
  for (const w of watchers) w();
}

export function language(): string {
  return code;
}

export function watchLanguage(fn: () => void): () => void {
  watchers.add(fn);
  return () => watchers.delete(fn);
}

/// The form of a counted word that the language's plural rules choose for
/// `count` ("one", "few", "many", ...), else its "other" form.
function pluralForm(word: Plural, lang: string, count: number): string {
  const rule = new Intl.PluralRules(lang).select(count);
  return word[rule] ?? word.other;
}

function wordIn(lang: string, key: WordKey, values: Record<string, string | number>): string {
  const word = tables[lang][key] ?? en[key];
  if (typeof word === "string") return word;
  const count = typeof values.count === "number" ? values.count : Number(values.count ?? 0);
  return pluralForm(word, lang, count);
}

/// The word for `key` in the current language (English where a table lacks
/// it), with "{name}" placeholders filled from `values`; a counted word takes
/// the form that agrees with `values.count`.
export function t(key: WordKey, values: Record<string, string | number> = {}): string {
  const text = wordIn(code, key, values);
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}

export function wordsFor(lang: string, key: WordKey): string {
  return wordIn(languageCode(lang), key, {});
}
