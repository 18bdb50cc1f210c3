import { describe, expect, it } from "vitest";
import { ApiError, ConnectionError } from "./api";
import { draftOf, saveDraft, takeTheirs } from "./editor";
import type { NoteRecord } from "./format";

const base: NoteRecord = { id: "n1", title: "Plan", text: "one", tags: ["x"], version: 1000000003 };

describe("saving a note", () => {
  it("sends the draft with the version it was based on and takes the stored note", async () => {
    const sent: [string, unknown][] = [];
    const stored = { ...base, text: "two", version: 1000000004 };
    const outcome = await saveDraft({ patch: async (p, b) => (sent.push([p, b]), stored) }, base, { ...draftOf(base), text: "two" });
    expect(sent).toEqual([["/api/notes/n1", { title: "Plan", text: "two", tags: ["x"], baseVersion: 1000000003 }]]);
    expect(outcome).toEqual({ kind: "saved", note: stored });
  });

  it("shows a conflict with the other version, and keeping mine bases the next save on it", async () => {
    const theirs = { ...base, text: "theirs", version: 1000000009 };
    const api = { patch: async () => { throw new ApiError(409, "conflict", { error: "conflict", note: theirs }); } };
    const outcome = await saveDraft(api, base, { ...draftOf(base), text: "mine" });
    expect(outcome).toEqual({ kind: "conflict", theirs });
    const sent: unknown[] = [];
    await saveDraft({ patch: async (_p, b) => (sent.push(b), theirs) }, theirs, { ...draftOf(base), text: "mine" });
    expect(sent[0]).toMatchObject({ text: "mine", baseVersion: 1000000009 });
    expect(takeTheirs(theirs).draft).toEqual({ title: "Plan", text: "theirs", tags: ["x"] });
  });

  it.each([
    [new ConnectionError("down"), { kind: "failed", message: "The server cannot be reached. Try again when you are online.", offline: true }],
    [new ApiError(409, "conflict", { error: "conflict" }), { kind: "failed", message: "Something went wrong. Try again.", offline: false }],
    [new ApiError(500, "invalid json"), { kind: "failed", message: "The server could not do this just now. Try again later.", offline: false }],
  ])("a failure %s keeps the draft", async (error, expected) => {
    const outcome = await saveDraft({ patch: async () => { throw error; } }, base, draftOf(base));
    expect(outcome).toEqual(expected);
  });
});
