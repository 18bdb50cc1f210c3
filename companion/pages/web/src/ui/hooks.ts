// Preact hooks over the bridge and the shared page state.
import { useEffect, useRef, useState } from "preact/hooks";
import { attempt, listen, listenOwn } from "../lib/bridge";
import { currentSession, watchSession } from "../lib/app";
import type { Session } from "../lib/api";
import { watchLanguage } from "../lib/i18n";
import {
  EMPTY_TRANSCRIPT, hear, IDLE, meterLevel, newerSnapshot, readSnapshot,
  type RecorderSnapshot, type Transcript,
} from "../lib/recording";
import { readStatus, statusWorkspace, type SyncStatus } from "../lib/status";

export function useEvent<T>(name: string, handler: (payload: T) => void) {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => listen<T>(name, (p) => ref.current(p)), [name]);
}

/// Re-renders the component when the interface language changes.
export function useLanguage() {
  const [, setVersion] = useState(0);
  useEffect(() => watchLanguage(() => setVersion((n) => n + 1)), []);
}

export function useSession(): Session | null {
  const [session, set] = useState(currentSession());
  useEffect(() => watchSession(set), []);
  return session;
}

/// A clock that ticks while `running`.
export function useNow(running: boolean, everyMs = 500): number {
  const [now, set] = useState(Date.now());
  useEffect(() => {
    if (!running) return;
    set(Date.now());
    const id = window.setInterval(() => set(Date.now()), everyMs);
    return () => window.clearInterval(id);
  }, [running, everyMs]);
  return now;
}

export function useRecorder(): RecorderSnapshot {
  const [snapshot, set] = useState<RecorderSnapshot>(IDLE);
  useEffect(() => {
    attempt("recorder_snapshot", {}, null).then((v) => v && set((held) => newerSnapshot(held, readSnapshot(v))));
    return listen("recorder-status", (v) => set((held) => newerSnapshot(held, readSnapshot(v))));
  }, []);
  return snapshot;
}

/// The levels of the recording, addressed to this window only.
export function useLevels(ownLabel: () => string | null) {
  const [levels, set] = useState({ me: 0, them: 0 });
  useEffect(() => listenOwn("meeting-level", ownLabel, (p) => set(meterLevel(p))), []);
  return levels;
}

/// The live transcript heard in this window; cleared when `resetKey` changes.
export function useTranscript(ownLabel: () => string | null, resetKey: string | null): Transcript {
  const [t, set] = useState<Transcript>(EMPTY_TRANSCRIPT);
  useEffect(() => set(EMPTY_TRANSCRIPT), [resetKey]);
  useEffect(() => listenOwn("meeting-heard", ownLabel, (line) => set((held) => hear(held, line))), []);
  return t;
}

/// The library status of a workspace ("" for the personal library).
export function useLibraryStatus(workspace: string) {
  const [status, set] = useState<SyncStatus | null>(null);
  useEffect(() => {
    let live = true;
    attempt("library_status", { workspace }, null).then((v) => live && set(readStatus(v)));
    const stop = listen("library-status", (payload) => {
      const about = statusWorkspace(payload);
      if (about !== undefined && (about ?? "") !== workspace) return;
      const next = readStatus(payload);
      if (next) set(next);
    });
    return () => {
      live = false;
      stop();
    };
  }, [workspace]);
  return [status, set] as const;
}

/// Whether the browser believes it has a network.
export function useOnline(): boolean {
  const [online, set] = useState(navigator.onLine);
  useEffect(() => {
    const up = () => set(true);
    const down = () => set(false);
    window.addEventListener("online", up);
    window.addEventListener("offline", down);
    return () => {
      window.removeEventListener("online", up);
      window.removeEventListener("offline", down);
    };
  }, []);
  return online;
}
