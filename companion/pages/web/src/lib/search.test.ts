import { describe, expect, it } from "vitest";
import { ListLoader, listPath, listView, type ListState, type NotePage } from "./search";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

// A loader whose requests wait until the test answers them, by path, and
// that records every state it shows.
function heldLoader() {
  const waiting = new Map<string, ReturnType<typeof deferred<NotePage>>>();
  const shown: ListState[] = [];
  const loader = new ListLoader((path) => {
    const d = deferred<NotePage>();
    waiting.set(path, d);
    return d.promise;
  }, (s) => shown.push(s));
  return { waiting, shown, loader };
}

describe("the list's requests", () => {
  it.each([
    [{ text: "", tag: null }, null, "/api/notes?limit=50&preview=true"],
    [{ text: "  plan b ", tag: null }, null, "/api/notes?q=plan+b&limit=50&preview=true"],
    [{ text: "", tag: "a&b" }, "l:50", "/api/notes?tags=a%26b&limit=50&cursor=l%3A50&preview=true"],
  ])("%o, cursor %s", (q, cursor, path) => expect(listPath(q, cursor)).toBe(path));
});

describe("search as you type", () => {
  it("shows only the newest query's answer, whatever order answers arrive in", async () => {
    const { waiting, shown, loader } = heldLoader();
    const slow = loader.load({ text: "a", tag: null });
    const fast = loader.load({ text: "ab", tag: null });
    waiting.get(listPath({ text: "ab", tag: null }))!.resolve({ notes: [{ id: "ab" }] });
    await fast;
    waiting.get(listPath({ text: "a", tag: null }))!.resolve({ notes: [{ id: "a" }] });
    await slow;
    expect(loader.current().notes.map((n) => n.id)).toEqual(["ab"]);
    expect(loader.current().loading).toBe(false);
    expect(shown[shown.length - 1].query.text).toBe("ab");
  });

  it("keeps the last answer on show until the next one arrives, also when the search is cleared", async () => {
    const { waiting, shown, loader } = heldLoader();
    const all = { text: "", tag: null };
    const first = loader.load(all);
    expect(listView(loader.current())).toEqual({ kind: "waiting" });
    waiting.get(listPath(all))!.resolve({ notes: [{ id: "1" }, { id: "2" }] });
    await first;

    // A query that finds nothing: the full list stays until its answer.
    const none = { text: "zzz", tag: null };
    const searching = loader.load(none);
    expect(loader.current().notes.map((n) => n.id)).toEqual(["1", "2"]);
    waiting.get(listPath(none))!.resolve({ notes: [] });
    await searching;
    expect(listView(loader.current())).toEqual({ kind: "nothing", query: "zzz" });

    // Cleared: "nothing matched zzz" stays until the full list arrives; the
    // list never says that there are no notes at all.
    const from = shown.length;
    const clearing = loader.load(all);
    waiting.get(listPath(all))!.resolve({ notes: [{ id: "1" }, { id: "2" }] });
    await clearing;
    const views = shown.slice(from).map(listView);
    expect(views).toEqual([{ kind: "nothing", query: "zzz" }, { kind: "notes" }]);
    expect(loader.current().answered).toEqual(all);
  });

  it("shows a failure, not the notes of another query, when a new query fails", async () => {
    let fail = false;
    const loader = new ListLoader(async () => {
      if (fail) throw new Error("offline");
      return { notes: [{ id: "1" }], nextCursor: "l:1" };
    }, () => {});
    await loader.load({ text: "", tag: null });
    fail = true;
    await loader.load({ text: "plan", tag: null });
    expect(listView(loader.current())).toEqual({ kind: "failed" });
    expect(loader.current().nextCursor).toBeNull();
  });

  it("keeps the shown notes while the same query reloads, and keeps them when a reload fails", async () => {
    let fail = false;
    const loader = new ListLoader(async () => {
      if (fail) throw new Error("offline");
      return { notes: [{ id: "1" }], nextCursor: null };
    }, () => {});
    await loader.load({ text: "", tag: null });
    fail = true;
    await loader.load({ text: "", tag: null });
    expect(loader.current().notes.map((n) => n.id)).toEqual(["1"]);
    expect(loader.current().error).toBeInstanceOf(Error);
  });

  it("appends the next page without repeating notes, and stops at the last page", async () => {
    const pages: Record<string, NotePage> = {
      [listPath({ text: "", tag: null })]: { notes: [{ id: "1" }, { id: "2" }], nextCursor: "l:2" },
      [listPath({ text: "", tag: null }, "l:2")]: { notes: [{ id: "2" }, { id: "3" }] },
    };
    const asked: string[] = [];
    const loader = new ListLoader(async (p) => (asked.push(p), pages[p]), () => {});
    await loader.load({ text: "", tag: null });
    await loader.more();
    await loader.more();
    expect(loader.current().notes.map((n) => n.id)).toEqual(["1", "2", "3"]);
    expect(asked).toHaveLength(2);
  });
});
