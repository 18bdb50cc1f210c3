// The settings commands report hotkey problems as codes; the page says them
// in words.
import { CommandError } from "./bridge";
import { t } from "./i18n";
import { errorText } from "./errors";

export function hotkeyProblem(e: unknown): string {
  const message = e instanceof CommandError || e instanceof Error ? e.message : String(e);
  if (message === "hotkey_invalid") return t("hotkeyInvalid");
  if (message === "hotkey_taken") return t("hotkeyTaken");
  if (message.startsWith("hotkey_duplicate:")) return t("hotkeyDuplicate", { name: message.slice("hotkey_duplicate:".length) });
  return errorText(e);
}
