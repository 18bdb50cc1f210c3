// Sign-in with a code that the server e-mails.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, attempt } from "../lib/bridge";
import { language, t } from "../lib/i18n";
import { Banner } from "../ui/parts";
import { errorText, type ErrorPlace } from "../lib/errors";

/// `expired`: the previous session ended without the user signing out (the
/// server refused its token), so the page says why it asks again.
export function SignIn({ onSignedIn, expired = false }: { onSignedIn: () => void; expired?: boolean }) {
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [step, setStep] = useState<"email" | "code">("email");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const codeField = useRef<HTMLInputElement>(null);

  // The code field appears while the request is still busy, so disabled: it
  // takes the keyboard once it is enabled (autofocus passes a disabled field by).
  useEffect(() => {
    if (step === "code" && !busy) codeField.current?.focus();
  }, [step, busy]);

  const run = async (place: ErrorPlace, work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(errorText(e, place));
    } finally {
      setBusy(false);
    }
  };

  const request = (e: Event) => {
    e.preventDefault();
    if (!email.trim()) return;
    run("requestCode", async () => {
      await invoke("auth_request_otp", { email: email.trim(), language: language() });
      setStep("code");
    });
  };

  const verify = (e: Event) => {
    e.preventDefault();
    if (!code.trim()) return;
    run("verifyCode", async () => {
      await invoke("auth_verify_otp", { email: email.trim(), code: code.trim(), language: language() });
      await attempt("library_wake", {}, null);
      onSignedIn();
    });
  };

  return (
    <div class="signin">
      <div class="brand">Quillet</div>
      <h1>{t("signInTitle")}</h1>
      {expired && !error && <Banner tone="warn" icon="warn">{t("sessionEnded")}</Banner>}
      {step === "email" ? (
        <form onSubmit={request}>
          <p class="muted">{t("signInLead")}</p>
          <input class="field" type="email" name="email" autocomplete="email" placeholder={t("email")} autoFocus
            value={email} onInput={(e) => setEmail((e.target as HTMLInputElement).value)} disabled={busy} />
          <button class="btn primary wide" type="submit" disabled={busy || !email.trim()}>{t("sendCode")}</button>
        </form>
      ) : (
        <form onSubmit={verify}>
          <p class="muted">{t("codeSent", { email: email.trim() })}</p>
          <input class="field code" name="code" inputMode="numeric" autocomplete="one-time-code" placeholder={t("code")}
            ref={codeField} value={code} onInput={(e) => setCode((e.target as HTMLInputElement).value)} disabled={busy} />
          <button class="btn primary wide" type="submit" disabled={busy || !code.trim()}>
            {busy ? t("signingIn") : t("verify")}
          </button>
          <button class="btn wide" type="button" onClick={() => { setStep("email"); setCode(""); setError(null); }}>
            {t("otherEmail")}
          </button>
        </form>
      )}
      {error && <Banner tone="danger" icon="warn">{error}</Banner>}
    </div>
  );
}
