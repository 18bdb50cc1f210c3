import { describe, expect, it, vi } from "vitest";
import { ApiError, ConnectionError, createApi, isLocalPath, type ApiDeps } from "./api";

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// A program whose local_api answers from `local` (by offline flag) and a
// server that answers `server` or fails to connect.
function setup(opts: {
  local?: (offline: boolean) => unknown;
  server?: { status: number; body?: unknown } | "down";
  token?: string | null;
  workspace?: string | null;
}) {
  const calls: Call[] = [];
  const fetches: { url: string; init: { method: string; headers: Record<string, string>; body?: string } }[] = [];
  const timers: { fn: () => void; ms: number }[] = [];
  const deps: ApiDeps = {
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      if (cmd === "local_api") return opts.local ? opts.local(args.offline === true) : null;
      return null;
    },
    fetch: async (url, init) => {
      fetches.push({ url, init });
      if (opts.server === "down" || !opts.server) throw new TypeError("Load failed");
      const { status, body } = opts.server;
      return { status, text: async () => (body === undefined ? "" : JSON.stringify(body)) };
    },
    session: () => ({ baseUrl: "http://srv", token: opts.token === undefined ? "tok" : opts.token, workspace: opts.workspace ?? null }),
    later: (fn, ms) => timers.push({ fn, ms }),
  };
  return { api: createApi(deps), calls, fetches, timers };
}

describe("which paths the library may answer", () => {
  it.each([
    ["/api/notes", true],
    ["/api/notes?q=x", true],
    ["/api/notes/abc/backlinks", true],
    ["/api/tags", true],
    ["/api/topics/x/backlinks", true],
    ["/api/notesx", false],
    ["/api/tagsfoo?x", false],
    ["/api/profile", false],
    ["/api/note", false],
  ])("%s -> %s", (path, local) => expect(isLocalPath(path)).toBe(local));
});

describe("the API layer", () => {
  it("takes the library's reply and never asks the server", async () => {
    const { api, calls, fetches } = setup({ local: () => ({ status: 200, body: { notes: [{ id: "n1" }] } }), workspace: "w1" });
    await expect(api.get("/api/notes?q=a")).resolves.toEqual({ notes: [{ id: "n1" }] });
    expect(fetches).toHaveLength(0);
    expect(calls).toEqual([{ cmd: "local_api", args: { workspace: "w1", method: "GET", path: "/api/notes?q=a", offline: false } }]);
  });

  it("raises the library's refusals with their error text, and 204 gives no value", async () => {
    const refused = setup({ local: () => ({ status: 404, body: { error: "not found" } }) });
    await expect(refused.api.get("/api/notes/x")).rejects.toMatchObject({ name: "ApiError", status: 404, message: "not found" });
    const empty = setup({ local: () => ({ status: 204, body: null }) });
    await expect(empty.api.del("/api/notes/x")).resolves.toBeUndefined();
  });

  it("on null asks the server with the session's token and workspace, and wakes the library after a write", async () => {
    const { api, fetches, timers, calls } = setup({ local: () => null, server: { status: 201, body: { id: "n9" } }, workspace: "w2" });
    await expect(api.post("/api/notes", { text: "hi" })).resolves.toEqual({ id: "n9" });
    expect(fetches[0].url).toBe("http://srv/api/notes");
    expect(fetches[0].init.headers).toMatchObject({ Authorization: "Bearer tok", "X-Quillet-Workspace": "w2" });
    expect(fetches[0].init.body).toBe('{"text":"hi"}');
    expect(calls[0].args.body).toBe('{"text":"hi"}');
    expect(timers.map((t) => t.ms)).toEqual([600]);
    timers[0].fn();
    await Promise.resolve();
    expect(calls.map((c) => c.cmd)).toContain("library_wake");
  });

  it("a GET that falls to the server schedules no wake; the personal library sends no workspace header", async () => {
    const { api, fetches, timers } = setup({ local: () => null, server: { status: 200, body: [] }, workspace: "personal" });
    await api.get("/api/tags");
    expect(timers).toHaveLength(0);
    expect(fetches[0].init.headers["X-Quillet-Workspace"]).toBeUndefined();
  });

  it("when the server is unreachable, asks the library again offline and uses its reply", async () => {
    const local = vi.fn((offline: boolean) => (offline ? { status: 200, body: { notes: [] } } : null));
    const { api } = setup({ local, server: "down" });
    await expect(api.get("/api/notes")).resolves.toEqual({ notes: [] });
    expect(local.mock.calls).toEqual([[false], [true]]);
  });

  it("raises the connection failure when the offline library does not answer either", async () => {
    const { api } = setup({ local: () => null, server: "down" });
    await expect(api.get("/api/notes")).rejects.toBeInstanceOf(ConnectionError);
  });

  it("server errors are not retried offline and a 401 reports the expired session", async () => {
    const local = vi.fn(() => null);
    const { api, calls } = setup({ local, server: { status: 401, body: { error: "expired" } } });
    await expect(api.get("/api/notes")).rejects.toBeInstanceOf(ApiError);
    expect(local).toHaveBeenCalledTimes(1);
    expect(calls.find((c) => c.cmd === "session_expired")?.args).toEqual({ token: "tok" });
  });

  it("other paths go straight to the server", async () => {
    const { api, calls, fetches } = setup({ server: { status: 200, body: { id: "u" } } });
    await api.get("/api/profile");
    expect(calls.filter((c) => c.cmd === "local_api")).toHaveLength(0);
    expect(fetches).toHaveLength(1);
  });
});
