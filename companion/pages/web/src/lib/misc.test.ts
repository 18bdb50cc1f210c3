import { describe, expect, it } from "vitest";
import { readSeen, remember } from "./workspaces";
import { topicPaths } from "./topics";
import { languageCode, wordsFor } from "./i18n";

describe("remembered workspaces", () => {
  it("puts the current one first, without repeats or the personal library", () => {
    expect(remember(["a", "b"], "b")).toEqual(["b", "a"]);
    expect(remember(["a"], "personal")).toEqual(["a"]);
    expect(remember(["a"], "")).toEqual(["a"]);
    expect(readSeen('["a", 3, ""]')).toEqual(["a"]);
    expect(readSeen("{nope")).toEqual([]);
  });
});

describe("topic windows", () => {
  it("a tag lists its notes; a topic its notes and backlinks, escaped", () => {
    expect(topicPaths("q&a", null)).toEqual({ notes: "/api/notes?tags=q%26a&limit=100&preview=true", backlinks: null });
    expect(topicPaths(null, "R&D/2")).toEqual({
      notes: "/api/notes?title=R%26D%2F2&limit=100&preview=true",
      backlinks: "/api/topics/R%26D%2F2/backlinks?limit=100&preview=true",
    });
  });
});

describe("interface language", () => {
  it("reads the part before the first hyphen, else English, and shares the program's menu words", () => {
    expect(languageCode("ru-RU")).toBe("ru");
    expect(languageCode("RU")).toBe("en");
    expect(languageCode("fr")).toBe("en");
    expect(wordsFor("de", "newNote")).toBe("Neue Notiz");
    expect(wordsFor("ja", "stopRecording")).toBe("録音を停止");
  });
});
