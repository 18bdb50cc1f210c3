// The pages' API layer. Notes, tags and topics are first offered to the
// program's local library ("local_api"); when it does not answer (null) the
// page asks the server itself, and when the server cannot be reached the
// library is asked again in offline mode. Every other request goes to the
// server.

export interface Session {
  baseUrl: string;
  webUrl?: string;
  token: string | null;
  userId?: string | null;
  workspace?: string | null;
  user?: { id: string; email: string; name?: string | null; language?: string | null } | null;
}

/// A request that reached an answer with a status of 400 or more.
export class ApiError extends Error {
  readonly status: number;
  readonly body: unknown;
  constructor(status: number, message: string, body: unknown = null) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.body = body;
  }
}

/// Neither the server nor the library could answer.
export class ConnectionError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ConnectionError";
  }
}

export interface ApiDeps {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  fetch(url: string, init: { method: string; headers: Record<string, string>; body?: string }): Promise<{
    status: number;
    text(): Promise<string>;
  }>;
  session(): Session | null;
  later(fn: () => void, ms: number): void;
}

const LOCAL_ROOTS = ["/api/notes", "/api/tags", "/api/topics"];

/// Whether the library may answer this path: one of the three roots or below
/// it (the next character is "/" or "?", or there is none).
export function isLocalPath(path: string): boolean {
  return LOCAL_ROOTS.some((root) => {
    if (!path.startsWith(root)) return false;
    const next = path.charAt(root.length);
    return next === "" || next === "/" || next === "?";
  });
}

interface LocalReply {
  status: number;
  body: unknown;
}

function isReply(value: unknown): value is LocalReply {
  return !!value && typeof value === "object" && typeof (value as LocalReply).status === "number";
}

function errorText(body: unknown, status: number): string {
  if (body && typeof body === "object" && typeof (body as { error?: unknown }).error === "string") {
    return (body as { error: string }).error;
  }
  return `HTTP ${status}`;
}

function fromReply(reply: LocalReply): unknown {
  if (reply.status >= 400) throw new ApiError(reply.status, errorText(reply.body, reply.status), reply.body);
  if (reply.status === 204) return undefined;
  return reply.body;
}

export interface RequestOptions {
  /// The workspace id; null, "" or "personal" for the personal library.
  workspace?: string | null;
}

function workspaceKey(workspace: string | null | undefined): string {
  return !workspace || workspace === "personal" ? "" : workspace;
}

export function createApi(deps: ApiDeps) {
  async function server(method: string, path: string, body: unknown, workspace: string): Promise<unknown> {
    const session = deps.session();
    if (!session || !session.baseUrl) throw new ConnectionError("no server");
    const headers: Record<string, string> = { Accept: "application/json" };
    if (session.token) headers.Authorization = `Bearer ${session.token}`;
    if (workspace) headers["X-Quillet-Workspace"] = workspace;
    const init: { method: string; headers: Record<string, string>; body?: string } = { method, headers };
    if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    let answer;
    try {
      answer = await deps.fetch(session.baseUrl + path, init);
    } catch (e) {
      throw new ConnectionError(e instanceof Error ? e.message : String(e));
    }
    const text = await answer.text().catch(() => "");
    let parsed: unknown = null;
    if (text) {
      try {
        parsed = JSON.parse(text);
      } catch {
        parsed = text;
      }
    }
    if (answer.status === 401 && session.token) {
      deps.invoke("session_expired", { token: session.token }).catch(() => {});
    }
    if (answer.status >= 400) throw new ApiError(answer.status, errorText(parsed, answer.status), parsed);
    return answer.status === 204 ? undefined : parsed;
  }

  async function local(method: string, path: string, body: unknown, workspace: string, offline: boolean) {
    const args: Record<string, unknown> = { workspace, method, path, offline };
    if (body !== undefined) args.body = JSON.stringify(body);
    return deps.invoke("local_api", args);
  }

  async function request<T = unknown>(method: string, path: string, body?: unknown, options: RequestOptions = {}) {
    const workspace = workspaceKey(options.workspace ?? deps.session()?.workspace);
    if (!isLocalPath(path)) return (await server(method, path, body, workspace)) as T;
    const first = await local(method, path, body, workspace, false);
    if (isReply(first)) return fromReply(first) as T;
    if (method !== "GET") deps.later(() => deps.invoke("library_wake", {}).catch(() => {}), 600);
    try {
      return (await server(method, path, body, workspace)) as T;
    } catch (e) {
      if (!(e instanceof ConnectionError)) throw e;
      const again = await local(method, path, body, workspace, true);
      if (isReply(again)) return fromReply(again) as T;
      throw e;
    }
  }

  return {
    request,
    get: <T = unknown>(path: string, o?: RequestOptions) => request<T>("GET", path, undefined, o),
    post: <T = unknown>(path: string, body?: unknown, o?: RequestOptions) => request<T>("POST", path, body, o),
    patch: <T = unknown>(path: string, body?: unknown, o?: RequestOptions) => request<T>("PATCH", path, body, o),
    del: <T = unknown>(path: string, o?: RequestOptions) => request<T>("DELETE", path, undefined, o),
  };
}

export type Api = ReturnType<typeof createApi>;
