import { describe, expect, it } from "vitest";
import { duration, noteSnippet, noteTitle, parseTags, query, shortDate } from "./format";

describe("note texts", () => {
  it.each([
    [{ id: "1", title: "  Plan  ", text: "body" }, "Plan"],
    [{ id: "2", title: "", data: { title: "Standup" }, text: "x" }, "Standup"],
    [{ id: "3", text: "\n\n# Heading line\nrest" }, "Heading line"],
    [{ id: "4", text: "   " }, null],
    [{ id: "5", text: "<b>not html</b>" }, "<b>not html</b>"],
  ])("title of %o", (note, title) => expect(noteTitle(note)).toBe(title));

  it("the snippet skips the line used as title and is cut with an ellipsis", () => {
    expect(noteSnippet({ id: "1", text: "First\nsecond   line" })).toBe("second line");
    expect(noteSnippet({ id: "1", title: "T", text: "a ".repeat(100) }, 10)).toBe("a a a a a…");
  });
});

describe("formatting", () => {
  it.each([
    [0, "0:00"], [59999, "0:59"], [61000, "1:01"], [3600000, "1:00:00"], [-5, "0:00"], [NaN, "0:00"],
  ])("duration %s -> %s", (ms, text) => expect(duration(ms)).toBe(text));

  it("dates: the time today, nothing for an unreadable date", () => {
    const now = new Date("2026-03-10T15:00:00");
    expect(shortDate("2026-03-10T09:05:00", now, "en")).toMatch(/09:05/);
    expect(shortDate("not a date", now, "en")).toBe("");
    expect(shortDate("2024-01-02T09:05:00", now, "en")).toMatch(/2024/);
  });

  it("tags typed with commas, hashes and repeats", () => {
    expect(parseTags(" #work, ideas,,work , #") ).toEqual(["work", "ideas"]);
  });

  it("queries leave out absent values and escape the rest", () => {
    expect(query({ q: "a b&c", tags: null, limit: 5, trashed: false })).toBe("?q=a+b%26c&limit=5");
    expect(query({})).toBe("");
  });
});
