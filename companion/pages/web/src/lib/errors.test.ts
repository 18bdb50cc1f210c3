import { describe, expect, it, vi } from "vitest";
import { ApiError, ConnectionError } from "./api";
import { CommandError, toCommandError } from "./bridge";
import { errorText, errorWord, isCancelled } from "./errors";
import { setLanguage } from "./i18n";
import * as words from "./words/en";
import { de } from "./words/de";
import { es } from "./words/es";
import { ja } from "./words/ja";
import { ru } from "./words/ru";
import { zh } from "./words/zh";

const recorder = (code: string) => toCommandError({ kind: "recorder", code });

describe("error texts", () => {
  it.each([
    [toCommandError({ kind: "offline" }), "general", "errorOffline"],
    [toCommandError({ kind: "unauthorized" }), "general", "errorSignedOut"],
    [toCommandError({ kind: "notFound" }), "general", "errorNotFound"],
    [toCommandError({ kind: "server", status: 502, message: "Bad Gateway" }), "general", "errorServer"],
    [toCommandError({ kind: "internal", message: "not available yet" }), "general", "errorInternal"],
    [toCommandError({ kind: "internal", message: "invalid workspace id" }), "general", "errorWorkspace"],
    [toCommandError({ kind: "server", status: 400, message: "invalid code" }), "verifyCode", "errorCode"],
    [toCommandError({ kind: "unauthorized" }), "verifyCode", "errorCode"],
    [toCommandError({ kind: "server", status: 422, message: "bad email" }), "requestCode", "errorEmail"],
    [toCommandError({ kind: "server", status: 500, message: "boom" }), "verifyCode", "errorServer"],
    [recorder("missing"), "general", "recorderMissing"],
    [toCommandError({ kind: "internal", message: "cannot start the recorder: No such file or directory" }), "general", "recorderMissing"],
    [recorder("busy"), "general", "recorderBusy"],
    [recorder("mic_denied"), "general", "recorderMic"],
    [recorder("recognizer_failed"), "general", "recorderFailed"],
    [toCommandError("unknown command"), "general", "errorInternal"],
    [new ConnectionError("no server"), "general", "errorOffline"],
    [new ApiError(401, "unauthorized"), "general", "errorSignedOut"],
    [new ApiError(404, "not found"), "general", "errorNotFound"],
    [new ApiError(503, "down"), "general", "errorServer"],
    [new Error("x"), "general", "errorInternal"],
  ] as const)("%o at %s says %s", (e, place, word) => expect(errorWord(e, place)).toBe(word));

  it("shows a sentence in the interface language and logs the code", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    setLanguage("de");
    expect(errorText(recorder("missing"))).toBe("Das Aufnahmeprogramm wurde nicht gefunden. Installiere Quillet neu.");
    expect(warn).toHaveBeenCalledWith(expect.stringContaining("recorder: missing"));
    setLanguage("en");
    expect(errorText(toCommandError({ kind: "offline" }))).not.toMatch(/offline$/);
    warn.mockRestore();
  });

  it("every error word exists in all six languages", () => {
    const keys = Object.keys(words.en).filter((k) => /^(error|recorder|sync|session)[A-Z]/.test(k));
    expect(keys.length).toBeGreaterThan(10);
    for (const table of [de, es, ja, ru, zh]) {
      for (const key of keys) expect(table[key as keyof typeof table], key).toBeTruthy();
    }
  });

  it("a cancelled start is no failure", () => {
    expect(isCancelled(recorder("cancelled"))).toBe(true);
    expect(isCancelled(recorder("missing"))).toBe(false);
    expect(isCancelled(new CommandError("internal", "cancelled"))).toBe(false);
  });
});
