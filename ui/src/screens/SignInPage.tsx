import { useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import { Button, Callout, Field, holdComposingEnter, Logo, TextField } from "../kit";
import { invokeCommand, toCommandError } from "../native/invoke";
import { validityMessage } from "../lib/validity";
import { openWebsitePage } from "../native/website";
import { useSession } from "../session/SessionContext";
import type { UserSummary } from "../session/types";

// Shown whenever nobody is signed in, whatever the path.
export function SignInPage() {
  const { setUser, refresh, startupNotice } = useSession();
  const navigate = useNavigate();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [askCode, setAskCode] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // Once a new sign-in is under way, the notice that the previous session could not be restored is old news.
  const [signingIn, setSigningIn] = useState(false);
  // What each field lacks, shown under it once the form was sent; a field's own text goes as soon as it changes.
  // The form checks its fields itself (noValidate): the window's engine shows its own English bubble ("Fill out
  // this field") whatever message the page sets.
  const [lacks, setLacks] = useState<{ email?: string; password?: string }>({});

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    const form = event.currentTarget;
    const emailInput = form.elements.namedItem("email") as HTMLInputElement;
    const passwordInput = form.elements.namedItem("password") as HTMLInputElement;
    const found = {
      email: validityMessage(emailInput) || undefined,
      password: validityMessage(passwordInput) || undefined,
    };
    setLacks(found);
    if (found.email || found.password) {
      (found.email ? emailInput : passwordInput).focus();
      return;
    }
    setBusy(true);
    setSigningIn(true);
    setError(null);
    try {
      const user = await invokeCommand<UserSummary>("login", { email, password, totp: code === "" ? null : code });
      setUser(user);
      navigate("/", { replace: true });
      await refresh();
    } catch (e) {
      const failure = toCommandError(e);
      if (failure.code === "TWO_FACTOR_REQUIRED") setAskCode(true);
      else setError(failure.message);
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="grid h-full grid-cols-1 overflow-auto md:grid-cols-2">
      <div className="flex flex-col justify-center px-10 py-12 lg:px-20">
        <Logo withWord size={32} />
        <h1 className="mt-10 text-2xl font-semibold tracking-tight text-fg">Đăng nhập Pelko</h1>
        <p className="mt-2 max-w-sm text-sm text-muted">
          Ứng dụng tự hiện đúng chức năng theo loại tài khoản: người thuê hoặc người cho thuê.
        </p>
        <form noValidate onSubmit={submit} onKeyDown={holdComposingEnter} className="mt-8 flex w-full max-w-[24rem] flex-col gap-4">
          {startupNotice && !error && !signingIn && (
            <Callout tone="warning">
              <p>{startupNotice}</p>
              <button type="button" onClick={() => void refresh()} className="mt-1 font-medium underline">
                Thử lại
              </button>
            </Callout>
          )}
          {error && <Callout tone="danger">{error}</Callout>}
          <Field label="Email" error={lacks.email}>
            <TextField
              type="email"
              name="email"
              autoComplete="username"
              required
              invalid={Boolean(lacks.email)}
              autoFocus
              value={email}
              onChange={(e) => {
                setEmail(e.target.value);
                setLacks((l) => ({ ...l, email: undefined }));
              }}
            />
          </Field>
          <Field label="Mật khẩu" error={lacks.password}>
            <TextField
              type="password"
              name="password"
              autoComplete="current-password"
              required
              invalid={Boolean(lacks.password)}
              value={password}
              onChange={(e) => {
                setPassword(e.target.value);
                setLacks((l) => ({ ...l, password: undefined }));
              }}
            />
          </Field>
          {askCode && (
            <Field label="Mã xác thực 2 bước">
              <TextField
                name="totp"
                inputMode="numeric"
                autoComplete="one-time-code"
                maxLength={6}
                autoFocus
                value={code}
                onChange={(e) => setCode(e.target.value)}
              />
            </Field>
          )}
          <Button type="submit" size="lg" fullWidth loading={busy}>
            Đăng nhập
          </Button>
          <p className="text-sm text-muted">
            Chưa có tài khoản?{" "}
            <button
              type="button"
              onClick={() => openWebsitePage("/register")}
              className="font-medium text-accent hover:underline"
            >
              Đăng ký trên website
            </button>
          </p>
        </form>
      </div>
      <div className="pelko-grid relative hidden flex-col justify-end border-l border-border bg-bg-subtle p-12 md:flex">
        <p className="max-w-md text-lg font-medium text-fg">
          AI suy nghĩ ở máy người cho thuê. Mọi thao tác diễn ra trên máy bạn, trong đúng thư mục bạn chọn.
        </p>
        <p className="mt-3 text-sm text-muted">Mã hóa đầu-cuối · Checkpoint mỗi lượt · Duyệt từng lệnh</p>
      </div>
    </div>
  );
}
