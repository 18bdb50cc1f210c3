// What the user reads when something fails: a sentence from the words table
// in the interface language. The program's error codes stay in the log.
import { ApiError, ConnectionError } from "./api";
import { CommandError } from "./bridge";
import { t, type WordKey } from "./i18n";

/// Where the failure happened, for the few places where the same error kind
/// means something more precise.
export type ErrorPlace = "general" | "requestCode" | "verifyCode";

const RECORDER_WORDS: Record<string, WordKey> = {
  missing: "recorderMissing",
  busy: "recorderBusy",
  recorded: "recorderRecorded",
  no_answer: "recorderNoAnswer",
  cloud_unavailable: "recorderCloud",
  mic_denied: "recorderMic",
  mic_failed: "recorderMicFailed",
  language_unavailable: "recorderLanguage",
};

/// The word for a failure: a command's error by its kind and code, a server
/// answer by its status, an unreachable server and library as offline.
export function errorWord(e: unknown, place: ErrorPlace = "general"): WordKey {
  if (e instanceof ConnectionError) return "errorOffline";
  if (e instanceof ApiError) {
    if (e.status === 401) return "errorSignedOut";
    if (e.status === 404) return "errorNotFound";
    return e.status >= 500 ? "errorServer" : "errorInternal";
  }
  if (e instanceof CommandError) {
    const server4xx = e.kind === "server" && typeof e.detail.status === "number" && e.detail.status < 500;
    if (place === "verifyCode" && (e.kind === "unauthorized" || server4xx)) return "errorCode";
    if (place === "requestCode" && server4xx) return "errorEmail";
    switch (e.kind) {
      case "unauthorized": return "errorSignedOut";
      case "offline": return "errorOffline";
      case "notFound": return "errorNotFound";
      case "server": return "errorServer";
      case "recorder": return RECORDER_WORDS[e.message] ?? "recorderFailed";
      case "internal":
        if (e.message === "invalid workspace id") return "errorWorkspace";
        if (e.message.startsWith("cannot start the recorder")) return "recorderMissing";
        break;
    }
  }
  return "errorInternal";
}

/// The sentence for a failure; the failure itself is logged with its code.
export function errorText(e: unknown, place: ErrorPlace = "general"): string {
  const word = errorWord(e, place);
  const code = e instanceof CommandError ? `${e.kind}: ${e.message}` : e instanceof Error ? `${e.name}: ${e.message}` : String(e);
  console.warn(`${word} (${code})`);
  return t(word);
}

/// A recording that was cancelled on purpose is no failure to show.
export function isCancelled(e: unknown): boolean {
  return e instanceof CommandError && e.kind === "recorder" && e.message === "cancelled";
}
