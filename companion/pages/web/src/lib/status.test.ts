import { describe, expect, it } from "vitest";
import { readStatus, statusKind, statusWorkspace } from "./status";

const plain = { pending: 0, blocked: 0, downloaded: 10, complete: true, downloadingMedia: false, error: null, failures: [] };

describe("library status", () => {
  it("reads the record, its JSON text and the event's {workspace, status}", () => {
    expect(readStatus(plain)).toEqual(plain);
    expect(readStatus(JSON.stringify(plain))).toEqual(plain);
    expect(readStatus({ workspace: "w", status: { ...plain, pending: 2 } })?.pending).toBe(2);
    expect(readStatus("{broken")).toBeNull();
    expect(readStatus({ pending: -1, failures: [{ noteId: "n", message: "too big" }] })).toMatchObject({
      pending: 0, failures: [{ noteId: "n", message: "too big", title: "" }],
    });
  });

  it("names the workspace of an event", () => {
    expect(statusWorkspace({ workspace: "w1", status: plain })).toBe("w1");
    expect(statusWorkspace({ workspace: null, status: plain })).toBeNull();
    expect(statusWorkspace(plain)).toBeUndefined();
  });

  it.each([
    [plain, true, "synced"],
    [{ ...plain, pending: 3 }, true, "syncing"],
    [{ ...plain, complete: false }, true, "downloading"],
    [{ ...plain, pending: 3 }, false, "offline"],
    [{ ...plain, error: "offline" }, true, "offline"],
    [{ ...plain, blocked: 1, error: "offline" }, false, "rejected"],
    [{ ...plain, pending: 1, error: "retrying" }, true, "offline"],
    [{ ...plain, pending: 1, error: "conflict" }, true, "conflict"],
    [{ ...plain, pending: 1, error: "server" }, true, "server"],
    [{ ...plain, pending: 1, error: "rate_limited" }, true, "busy"],
    [{ ...plain, pending: 1, error: "unauthorized" }, true, "signedOut"],
    [{ ...plain, pending: 1, error: "conflict" }, false, "offline"],
  ])("%o online=%s is %s", (s, online, kind) => expect(statusKind(readStatus(s)!, online)).toBe(kind));
});
