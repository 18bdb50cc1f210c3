// What every page shares: the session, the settings' language, the API layer
// bound to the bridge and the server, and the page's query.
import { attempt, invoke, listen } from "./bridge";
import { createApi, type Session } from "./api";
import { setLanguage } from "./i18n";

let session: Session | null = null;
const sessionWatchers = new Set<(s: Session | null) => void>();

export function currentSession(): Session | null {
  return session;
}

export function readSession(value: unknown): Session | null {
  if (!value || typeof value !== "object") return null;
  const s = value as Session;
  return typeof s.baseUrl === "string" ? s : null;
}

// How the last session ended, kept across the pages: "in" while signed in,
// "out" after the user signed out, "ended" when the token stopped working.
const SESSION_END_KEY = "quillet.session";

function readEnd(): string | null {
  try {
    return window.localStorage.getItem(SESSION_END_KEY);
  } catch {
    return null;
  }
}

function keepEnd(value: string) {
  try {
    window.localStorage.setItem(SESSION_END_KEY, value);
  } catch {
    /* storage may be unavailable */
  }
}

/// True when the session ended without the user signing out.
export function sessionEnded(): boolean {
  return readEnd() === "ended";
}

/// Signs out on the user's request (so the sign-in page does not say the
/// session ended by itself).
export function signOut() {
  keepEnd("out");
  attempt("sign_out", {}, null);
}

function setSession(next: Session | null) {
  if (next?.token) keepEnd("in");
  else if (session?.token && readEnd() === "in") keepEnd("ended");
  session = next;
  for (const w of sessionWatchers) w(next);
}

export function watchSession(fn: (s: Session | null) => void): () => void {
  sessionWatchers.add(fn);
  return () => sessionWatchers.delete(fn);
}

export const api = createApi({
  invoke: (cmd, args) => invoke(cmd, args),
  fetch: (url, init) => window.fetch(url, init),
  session: () => session,
  later: (fn, ms) => window.setTimeout(fn, ms),
});

export const params = new URLSearchParams(window.location.search);

/// The workspace a page works in: the query's, else the session's current one.
export function pageWorkspace(): string | null {
  const given = params.get("workspace");
  if (given !== null) return given === "personal" ? "" : given;
  return session?.workspace ?? "";
}

function applyLanguage(settings: unknown) {
  const ui = settings && typeof settings === "object" ? (settings as { uiLanguage?: unknown }).uiLanguage : null;
  if (typeof ui === "string" && ui) {
    setLanguage(ui);
    try {
      window.localStorage.setItem("quillet.uiLanguage", ui);
    } catch {
      /* storage may be unavailable */
    }
  }
}

export async function refreshSession(): Promise<void> {
  setSession(readSession(await attempt("get_session", {}, null)));
}

/// Loads the session and the language before the page's first drawing, and
/// keeps both current.
export async function startPage(): Promise<void> {
  const stored = (() => {
    try {
      return window.localStorage.getItem("quillet.uiLanguage");
    } catch {
      return null;
    }
  })();
  if (stored) setLanguage(stored);
  listen("session-changed", (s) => setSession(readSession(s)));
  listen("settings-changed", (s) => applyLanguage(s));
  // A change of the current workspace is followed by a resync without a
  // workspace; the session then names the new one.
  listen<Record<string, unknown>>("note-change", (change) => {
    if (change && change.kind === "resync" && !("workspace" in change)) refreshSession();
  });
  const [s, settings] = await Promise.all([attempt("get_session", {}, null), attempt("get_settings", {}, null)]);
  setSession(readSession(s));
  applyLanguage(settings);
}
