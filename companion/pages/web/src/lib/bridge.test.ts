import { afterEach, describe, expect, it } from "vitest";
import { CommandError, invoke, listen, listenOwn, setHost, toCommandError, type EventEnvelope } from "./bridge";

function fakeHost() {
  const handlers = new Map<string, ((e: EventEnvelope) => void)[]>();
  return {
    host: {
      invoke: async (cmd: string) => {
        if (cmd === "fails") throw { kind: "notFound" };
        if (cmd === "refused") throw "Command refused not found";
        return { cmd };
      },
      listen: (name: string, h: (e: EventEnvelope) => void) => {
        handlers.set(name, [...(handlers.get(name) ?? []), h]);
        return () => handlers.set(name, (handlers.get(name) ?? []).filter((x) => x !== h));
      },
    },
    emit: (e: EventEnvelope) => (handlers.get(e.event) ?? []).forEach((h) => h(e)),
  };
}

afterEach(() => setHost(null));

describe("the bridge", () => {
  it("turns every rejection into a CommandError", async () => {
    setHost(fakeHost().host);
    await expect(invoke("ok")).resolves.toEqual({ cmd: "ok" });
    await expect(invoke("fails")).rejects.toMatchObject({ kind: "notFound", message: "notFound" });
    await expect(invoke("refused")).rejects.toMatchObject({ kind: "shell", message: "Command refused not found" });
    expect(toCommandError({ kind: "internal", message: "hotkey_taken" }).message).toBe("hotkey_taken");
    expect(toCommandError({ kind: "server", status: 500, message: "boom" }).detail.status).toBe(500);
  });

  it("without the program every command fails and nothing is heard", async () => {
    await expect(invoke("get_session")).rejects.toBeInstanceOf(CommandError);
    expect(typeof listen("x", () => {})).toBe("function");
  });

  it("hands listeners the payload and stops after unlisten", () => {
    const fake = fakeHost();
    setHost(fake.host);
    const seen: unknown[] = [];
    const stop = listen("note-change", (p) => seen.push(p));
    fake.emit({ event: "note-change", payload: { kind: "resync" } });
    stop();
    fake.emit({ event: "note-change", payload: { kind: "lists" } });
    expect(seen).toEqual([{ kind: "resync" }]);
  });

  it("own-window listeners drop events addressed to another window", () => {
    const fake = fakeHost();
    setHost(fake.host);
    const seen: unknown[] = [];
    listenOwn("meeting-level", () => "note-a", (p) => seen.push(p));
    fake.emit({ event: "meeting-level", payload: 1, target: "note-a" });
    fake.emit({ event: "meeting-level", payload: 2, target: "pill" });
    fake.emit({ event: "meeting-level", payload: 3 });
    expect(seen).toEqual([1, 3]);
  });
});
