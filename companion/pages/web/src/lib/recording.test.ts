import { describe, expect, it } from "vitest";
import { EMPTY_TRANSCRIPT, elapsedMs, hear, meterLevel, newerSnapshot, readSnapshot, startOptions, visibleLines } from "./recording";

describe("the live transcript", () => {
  it("a partial is replaced by the next one and ended by its speaker's segment", () => {
    let t = hear(EMPTY_TRANSCRIPT, { type: "partial", speaker: "me", text: "hel" });
    t = hear(t, { type: "partial", speaker: "me", text: "hello th" });
    t = hear(t, { type: "partial", speaker: "them", text: "yes" });
    expect(visibleLines(t).map((l) => [l.speaker, l.text, l.partial])).toEqual([["me", "hello th", true], ["them", "yes", true]]);
    t = hear(t, { type: "segment", seq: 1, speaker: "me", text: "hello there" });
    expect(visibleLines(t).map((l) => [l.speaker, l.text, l.partial])).toEqual([["me", "hello there", false], ["them", "yes", true]]);
  });

  it("ignores repeated segments, empty text and unknown lines", () => {
    let t = hear(EMPTY_TRANSCRIPT, { type: "segment", seq: 4, speaker: "me", text: "once" });
    t = hear(t, { type: "segment", seq: 4, speaker: "me", text: "once" });
    t = hear(t, { type: "segment", seq: 5, speaker: "me", text: "  " });
    t = hear(t, { type: "level", me: 1 });
    t = hear(t, null);
    expect(t.lines.map((l) => l.text)).toEqual(["once"]);
  });
});

describe("the recording's figures", () => {
  const started = "2026-01-01T10:00:00Z";
  const at = (iso: string) => Date.parse(iso);
  it.each([
    [{ startedAt: started }, "2026-01-01T10:01:00Z", 60000],
    [{ startedAt: started, pausedMs: 20000 }, "2026-01-01T10:01:00Z", 40000],
    [{ startedAt: started, pausedMs: 5000, pausedAt: "2026-01-01T10:00:30Z" }, "2026-01-01T10:05:00Z", 25000],
    [{ startedAt: "garbage" }, "2026-01-01T10:01:00Z", 0],
    [null, "2026-01-01T10:01:00Z", 0],
  ])("elapsed of %o at %s", (status, now, ms) => expect(elapsedMs(status, at(now))).toBe(ms));

  it("levels are clamped to 0..1 and unreadable ones are 0", () => {
    expect(meterLevel({ me: 0.5, them: 3 })).toEqual({ me: 0.5, them: 1 });
    expect(meterLevel({ me: null, them: -1 })).toEqual({ me: 0, them: 0 });
    expect(meterLevel("x")).toEqual({ me: 0, them: 0 });
  });

  it("an older status never replaces a newer one", () => {
    const newer = readSnapshot({ phase: "recording", status: { clientId: "c" }, sequence: 5 });
    const older = readSnapshot({ phase: "starting", status: { clientId: "c" }, sequence: 4 });
    expect(newerSnapshot(newer, older)).toBe(newer);
    expect(newerSnapshot(older, newer)).toBe(newer);
    // The program's answer from before the first recording arriving late.
    expect(newerSnapshot(newer, readSnapshot({ phase: "idle", status: null }))).toBe(newer);
    expect(newerSnapshot(readSnapshot(null), older)).toBe(older);
    expect(readSnapshot(null)).toEqual({ phase: "idle", status: null });
  });

  it("start options carry the offset and the workspace, and the note when given", () => {
    expect(startOptions(null, 90.7)).toEqual({ offsetMinutes: 90, workspace: "" });
    expect(startOptions("w", -300, "n1", " Sync ")).toEqual({ offsetMinutes: -300, workspace: "w", noteId: "n1", title: "Sync" });
  });
});
