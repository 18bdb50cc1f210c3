import { describe, expect, it } from "vitest";
import { isWorkspaceId, readSeen, remember } from "./workspaces";
import { topicPaths } from "./topics";
import { languageCode, setLanguage, t, wordsFor } from "./i18n";

describe("remembered workspaces", () => {
  const a = "a".repeat(24);
  const b = "0123456789abcdef01234567";
  it("puts the current one first, without repeats or the personal library", () => {
    expect(remember([a, b], b)).toEqual([b, a]);
    expect(remember([a], "personal")).toEqual([a]);
    expect(remember([a], "")).toEqual([a]);
    expect(readSeen(JSON.stringify([a, 3, ""]))).toEqual([a]);
    expect(readSeen("{nope")).toEqual([]);
  });

  it("keeps only workspace ids: 24 hexadecimal characters", () => {
    expect(isWorkspaceId(b)).toBe(true);
    for (const bad of ["not-a-workspace", "a".repeat(23), "a".repeat(25), "g".repeat(24), " " + a.slice(1), "../" + a.slice(3)]) {
      expect(isWorkspaceId(bad)).toBe(false);
      expect(remember([a], bad)).toEqual([a]);
    }
    expect(readSeen(JSON.stringify(["not-a-workspace", a]))).toEqual([a]);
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

describe("counted words", () => {
  it("agree with their count in every language's plural rules", () => {
    const cases: [string, number, string][] = [
      ["en", 1, "Syncing 1 change…"],
      ["en", 2, "Syncing 2 changes…"],
      ["en", 0, "Syncing 0 changes…"],
      ["de", 1, "1 Änderung wird abgeglichen …"],
      ["ru", 1, "Синхронизация: 1 изменение…"],
      ["ru", 3, "Синхронизация: 3 изменения…"],
      ["ru", 5, "Синхронизация: 5 изменений…"],
      ["ru", 21, "Синхронизация: 21 изменение…"],
      ["ja", 1, "1 件の変更を同期中…"],
    ];
    for (const [lang, count, text] of cases) {
      setLanguage(lang);
      expect(t("syncing", { count })).toBe(text);
    }
    setLanguage("en");
    expect(t("rejected", { count: 1 })).toBe("The server refused 1 change");
  });
});
