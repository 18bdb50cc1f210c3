// The pages' way to the program: commands with a JSON object of arguments,
// and named events. The shell injects window.__QUILLET__ into the top frame.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/// A failed command: the program's error object {kind, message?, ...} or the
/// shell's text for a refused call (unknown command, bad arguments).
export class CommandError extends Error {
  readonly kind: string;
  readonly detail: Record<string, unknown>;
  constructor(kind: string, message: string, detail: Record<string, unknown> = {}) {
    super(message);
    this.name = "CommandError";
    this.kind = kind;
    this.detail = detail;
  }
}

export function toCommandError(value: unknown): CommandError {
  if (value instanceof CommandError) return value;
  if (typeof value === "string") return new CommandError("shell", value);
  if (value && typeof value === "object") {
    const o = value as Record<string, unknown>;
    const kind = typeof o.kind === "string" ? o.kind : "internal";
    const message = typeof o.message === "string" ? o.message : typeof o.code === "string" ? o.code : kind;
    return new CommandError(kind, message, o);
  }
  return new CommandError("internal", String(value));
}

export interface EventEnvelope<T = unknown> {
  event: string;
  payload: T;
  /// The window label an event was addressed to, when the shell names one.
  target?: string;
}

export interface Host {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(name: string, handler: (e: EventEnvelope) => void): () => void;
}

/// A host for pages opened outside the program (a frame, a browser): every
/// command fails and no event comes, so the page shows its offline state.
const absentHost: Host = {
  invoke: (cmd) => Promise.reject(new CommandError("shell", `no program to run ${cmd}`)),
  listen: () => () => {},
};

let host: Host | null = null;

function current(): Host {
  if (host) return host;
  const injected = (globalThis as { __QUILLET__?: Host }).__QUILLET__;
  return injected ?? absentHost;
}

/// Tests put a fake program in place.
export function setHost(next: Host | null) {
  host = next;
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await current().invoke(cmd, args)) as T;
  } catch (e) {
    throw toCommandError(e);
  }
}

/// A command whose failure the page can live with: the failure is logged and
/// `fallback` answered.
export async function attempt<T>(cmd: string, args: Record<string, unknown>, fallback: T): Promise<T> {
  try {
    return await invoke<T>(cmd, args);
  } catch (e) {
    console.warn(cmd, e);
    return fallback;
  }
}

export function listen<T = unknown>(name: string, handler: (payload: T) => void): () => void {
  return current().listen(name, (e) => handler(e.payload as T));
}

/// Listens only to events addressed to this window: the shell sends
/// "meeting-heard" and "meeting-level" to chosen windows, and an envelope that
/// names another window (or any window while this one has no label yet) is
/// dropped.
export function listenOwn<T = unknown>(name: string, ownLabel: () => string | null, handler: (payload: T) => void) {
  return current().listen(name, (e) => {
    if (e.target !== undefined && e.target !== ownLabel()) return;
    handler(e.payload as T);
  });
}
