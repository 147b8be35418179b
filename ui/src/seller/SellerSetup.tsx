import { CheckCircle2, RefreshCw, XCircle } from "lucide-react";
import { useCallback, useEffect, useReducer, useRef } from "react";
import { Link, useNavigate } from "react-router";
import { useLatest } from "../hooks/useLatest";
import { activateOnKey, Badge, Button, Callout, Card, CardHeader, Field, PageHeader, Spinner, TextArea, TextField, cx } from "../kit";
import { readAmount } from "../lib/amount";
import { groupNumber, roundHalfUp } from "../lib/format";
import { listingStatus } from "../lib/vocab";
import { apiClient } from "../native/api";
import { errorText, invokeCommand } from "../native/invoke";
import { ProofImagePicker } from "./ProofImagePicker";
import {
  CAP_PRESETS,
  pickInstallation,
  providerName,
  providerSetups,
  readDetected,
  readListings,
  readProbeReport,
  readProviders,
  readSyncedMachine,
  registrationName,
  standardPrice,
  type Detected,
  type ProbeReport,
  type Provider,
} from "./sellerModel";
import { initialSetup, SETUP_STEPS, setupReducer } from "./setupState";

function Mono({ children }: { children: string }) {
  return <code className="rounded bg-bg-subtle px-1 font-mono text-xs">{children}</code>;
}

function AgentCard({
  agent,
  chosen,
  report,
  busy,
  progress,
  failure,
  onChoose,
  onProbe,
}: {
  agent: Detected;
  chosen: boolean;
  report: ProbeReport | undefined;
  busy: boolean;
  // The probe of this agent running now (its step text), and why the last one could not run.
  progress: string | null;
  failure: string | null;
  onChoose: () => void;
  onProbe: () => void;
}) {
  return (
    <div
      role="radio"
      aria-checked={chosen}
      tabIndex={0}
      onClick={onChoose}
      onKeyDown={activateOnKey(onChoose)}
      className={cx(
        "flex cursor-pointer flex-col gap-2 rounded-lg border p-4",
        chosen ? "border-accent bg-accent-soft/40" : "border-border hover:bg-bg-subtle",
      )}
    >
      <div className="flex items-start gap-3">
        <span
          aria-hidden
          className={cx("mt-1 size-3.5 shrink-0 rounded-full border-2", chosen ? "border-accent bg-accent" : "border-border-strong")}
        />
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <span className="font-medium text-fg">{providerName(agent.providerCode)}</span>
            <span className="text-sm text-muted">{` v${agent.version}`}</span>
            {agent.providerCode === "codex-cli" && <Badge tone="warning">Thử nghiệm</Badge>}
            {report && <Badge tone={report.probePassed ? "success" : "danger"}>{report.probePassed ? "Đã đạt" : "Chưa đạt"}</Badge>}
          </div>
          <p className="truncate font-mono text-xs text-faint">{agent.path}</p>
        </div>
        <Button
          size="sm"
          variant="secondary"
          disabled={busy}
          onClick={(e) => {
            e.stopPropagation();
            onProbe();
          }}
        >
          {report ? "Kiểm tra lại" : "Kiểm tra"}
        </Button>
      </div>
      {progress && (
        <p className="ml-6 flex items-center gap-2 text-sm text-muted" role="status">
          <Spinner size={14} />
          {progress}
        </p>
      )}
      {!progress && failure && (
        <p className="ml-6 text-sm text-danger" role="alert">
          {`Không kiểm tra được: ${failure}`}
        </p>
      )}
      {!progress && report && !report.probePassed && (
        <p className="ml-6 text-sm text-danger">{`Chưa đạt: ${report.failureReason ?? "CLI chưa đạt kiểm tra an toàn."}`}</p>
      )}
      {report && (
        <ul className="ml-6 flex flex-col gap-1 text-sm">
          {report.steps.map((s, i) => (
            <li key={`${s.key}-${i}`} className="flex items-center gap-2">
              {s.ok ? (
                <CheckCircle2 size={15} className="text-success" aria-label="đạt" />
              ) : (
                <XCircle size={15} className="text-danger" aria-label="chưa đạt" />
              )}
              <span className="text-fg">{s.label}</span>
            </li>
          ))}
          {!report.loggedIn && (
            <li className="text-warning">
              Chưa đăng nhập CLI – mở terminal chạy <Mono>claude</Mono> rồi <Mono>/login</Mono>.
            </li>
          )}
        </ul>
      )}
    </div>
  );
}

// One provider of a machine set up before: what it has and what the setup would add.
function setupLine(p: { providerCode: string; registered: boolean; verified: boolean; listing: { title: string; status: string } | null }): string {
  const name = providerName(p.providerCode);
  if (p.listing) return `${name}: đã có gói “${p.listing.title}” (${listingStatus(p.listing.status).label}).`;
  if (p.verified) return `${name}: đã xác minh, chưa có gói – chọn CLI này rồi bấm nút bên dưới để mở gói.`;
  if (p.registered) return `${name}: chưa đạt kiểm tra – chọn CLI này và bấm “Kiểm tra lại”.`;
  return `${name}: chưa đăng ký – chọn CLI này rồi bấm nút bên dưới để thêm vào máy.`;
}

export function SellerSetup() {
  const navigate = useNavigate();
  const [state, dispatch] = useReducer(setupReducer, initialSetup);
  const { detected, providers, chosen, reports, step, error, setup, probing, probeFailures } = state;
  const { capText, title, description, proof, machineName } = state.form;
  const scan = useLatest();
  // A step runs (probe or setup): set synchronously so a double press starts one.
  const running = useRef(false);

  const rescan = useCallback(() => {
    dispatch({ type: "scanBegan" });
    const loadProviders = apiClient.get("/api/v1/marketplace/providers").then(readProviders, () => [] as Provider[]);
    scan
      .run(() => Promise.all([invokeCommand("cli_detect"), loadProviders]))
      .then(
        (answer) => {
          if (!answer.current) return;
          dispatch({ type: "scanned", detected: readDetected(answer.value[0]), providers: answer.value[1] });
        },
        // A failing scan leaves the spinner until "Quét lại".
        () => {},
      );
  }, [scan]);

  useEffect(() => rescan(), [rescan]);

  useEffect(() => {
    let gone = false;
    Promise.all([invokeCommand("seller_sync"), apiClient.get("/api/v1/seller/listings")]).then(
      ([synced, listings]) => {
        if (!gone) dispatch({ type: "setupRead", setup: { machine: readSyncedMachine(synced), listings: readListings(listings) } });
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);

  const knownName = setup?.machine?.displayName ?? "";

  const cap = readAmount(capText);
  const agent = detected?.find((d) => d.providerCode === chosen) ?? detected?.[0] ?? null;
  const price = standardPrice(providers, agent?.providerCode ?? chosen ?? undefined);
  const perMillion = price * 1000;

  async function probe(a: Detected, text: string): Promise<ProbeReport> {
    const provider = a.providerCode;
    dispatch({ type: "probeBegan", provider, text });
    try {
      const report = readProbeReport(await invokeCommand("cli_probe", { providerCode: provider }));
      dispatch({ type: "probed", provider, report });
      return report;
    } catch (e) {
      dispatch({ type: "probeFailed", provider, error: errorText(e) });
      throw e;
    }
  }

  async function guarded(body: () => Promise<void>) {
    if (running.current) return;
    running.current = true;
    dispatch({ type: "stepsBegan" });
    try {
      await body();
    } catch (e) {
      dispatch({ type: "failed", error: errorText(e) });
    } finally {
      running.current = false;
      dispatch({ type: "stepsEnded" });
    }
  }

  const probeOne = (a: Detected) =>
    guarded(async () => {
      await probe(a, SETUP_STEPS.probeAlone(a.providerCode));
    });

  const start = () =>
    guarded(async () => {
      if (!agent || cap.error !== null) return;
      let report = reports[agent.providerCode];
      if (!report || !report.probePassed) {
        report = await probe(agent, SETUP_STEPS.probe(agent.providerCode));
        if (!report.probePassed) {
          dispatch({ type: "failed", error: report.failureReason ?? "CLI chưa đạt kiểm tra an toàn." });
          return;
        }
      }
      dispatch({ type: "step", text: SETUP_STEPS.register() });
      const before = setup?.machine ?? null;
      const registered = await invokeCommand("seller_register", {
        displayName: registrationName(machineName, before),
        reports: [report.raw],
      });
      const installationId = pickInstallation(registered, agent.providerCode);
      if (!installationId) throw new Error("Không tìm thấy CLI đã xác minh trên máy chủ.");
      // Run again, the setup opens no second listing: a listing already selling this agent of this machine (before
      // or after this registration) stays as it is.
      const after = readSyncedMachine(registered);
      const ids = new Set(
        [...(before?.installations ?? []), ...(after?.installations ?? [])]
          .filter((i) => i.providerCode === agent.providerCode)
          .map((i) => i.id),
      );
      const listings = readListings(await apiClient.get("/api/v1/seller/listings"));
      if (listings.some((l) => ids.has(l.installationId))) {
        navigate("/seller");
        return;
      }
      dispatch({ type: "step", text: SETUP_STEPS.listing() });
      await apiClient.post("/api/v1/seller/quick-setup", {
        installationId,
        pricePer1000Cu: price,
        sellerDailyCapVnd: cap.value,
        models: report.models,
        title: title.trim() || null,
        description: description.trim() || null,
        proofImageUrl: proof,
      });
      navigate("/seller");
    });

  const busy = step !== null;
  const setups = setup?.machine && detected ? providerSetups(setup, detected) : [];
  const chosenSetup = setups.find((p) => p.providerCode === agent?.providerCode) ?? null;
  return (
    <div className="flex flex-col gap-6">
      <PageHeader
        title="Thiết lập nhanh 1 chạm"
        description="Cài 1 lần rồi để máy chạy nền. CLI dùng tài khoản trên máy bạn, không gửi mật khẩu đi đâu, mọi thao tác code chạy trên máy người thuê."
      />
      {error && <Callout tone="danger">{error}</Callout>}
      {setup?.machine && (
        <Callout tone="success" title="Máy này đã được thiết lập">
          <p>{`Tên máy: ${setup.machine.displayName || "(chưa đặt)"}. Chạy lại thiết lập chỉ kiểm tra lại CLI và bổ sung phần còn thiếu – tên máy và các gói đang có được giữ nguyên.`}</p>
          {setups.length > 0 && (
            <ul className="mt-1.5 flex flex-col gap-0.5">
              {setups.map((p) => (
                <li key={p.providerCode}>{setupLine(p)}</li>
              ))}
            </ul>
          )}
          <Link to="/seller/listings" className="mt-1.5 inline-block font-medium underline">
            Quản lý gói xả quota →
          </Link>
        </Callout>
      )}

      <Card>
        <CardHeader
          title="1. Chọn CLI muốn chia sẻ quota dư"
          description="Pelko tự động quét Claude Code / Codex CLI đã đăng nhập trên máy."
          actions={
            <Button variant="ghost" size="sm" leftIcon={<RefreshCw size={14} aria-hidden />} disabled={busy} onClick={rescan}>
              Quét lại
            </Button>
          }
        />
        <div className="flex flex-col gap-3 p-5" role="radiogroup" aria-label="CLI">
          {detected === null ? (
            <p className="flex items-center text-sm text-muted">
              <Spinner size={14} />
              &nbsp;Đang quét CLI trên máy…
            </p>
          ) : detected.length === 0 ? (
            <Callout tone="warning" title="Chưa thấy Claude Code hoặc Codex CLI">
              Hãy cài đặt và đăng nhập CLI trong terminal (ví dụ <Mono>claude</Mono> rồi <Mono>/login</Mono>), sau đó bấm
              Quét lại.
            </Callout>
          ) : (
            detected.map((a) => (
              <AgentCard
                key={a.providerCode}
                agent={a}
                chosen={a.providerCode === agent?.providerCode}
                report={reports[a.providerCode]}
                busy={busy}
                progress={probing === a.providerCode ? step : null}
                failure={probeFailures[a.providerCode] ?? null}
                onChoose={() => dispatch({ type: "chosen", provider: a.providerCode })}
                onProbe={() => void probeOne(a)}
              />
            ))
          )}
        </div>
      </Card>

      <Card>
        <CardHeader
          title="2. Đơn giá sàn & giới hạn bảo vệ quota của bạn"
          description="Đơn giá được sàn Pelko quy định đồng nhất theo mặt bằng gói Pro thực tế để người thuê dễ chọn và bạn xả quota dư nhanh nhất (người bán không cần nhập tay)."
        />
        <div className="flex flex-col gap-4 p-5">
          <div className="rounded-md border border-border bg-bg-subtle px-4 py-3">
            <p className="text-xs text-muted">Đơn giá quy định toàn sàn</p>
            <p className="mt-0.5 text-fg">
              <span className="text-xl font-semibold tabular-nums">{`${groupNumber(perMillion)}đ `}</span>
              <span className="text-sm text-muted">/ 1 triệu token quy đổi</span>
            </p>
            <p className="mt-1 text-xs text-muted">
              {`Ước tính ~4.000đ cho 20% Session 5h (~20.000đ–25.000đ cho 1 Session 5h đầy). Bạn thực nhận ~${groupNumber(roundHalfUp(perMillion * 0.85))}đ / 1tr token quy đổi sau phí sàn.`}
            </p>
          </div>
          <Field
            label="Giới hạn bán tối đa mỗi ngày (đ)"
            hint="Chạm mức này máy tự dừng nhận khách mới để chừa quota lại cho bạn."
            error={cap.error}
          >
            <div className="flex flex-col gap-2">
              <div className="flex flex-wrap gap-2">
                {CAP_PRESETS.map((p) => (
                  <button
                    key={p.label}
                    type="button"
                    aria-pressed={capText === p.value}
                    onClick={() => dispatch({ type: "form", change: { capText: p.value } })}
                    className={cx(
                      "rounded-full border px-3 py-1 text-sm",
                      capText === p.value ? "border-accent bg-accent-soft text-accent" : "border-border text-fg hover:bg-bg-subtle",
                    )}
                  >
                    {p.label}
                  </button>
                ))}
              </div>
              <TextField
                name="cap"
                aria-label="Giới hạn bán tối đa mỗi ngày (đ)"
                inputMode="numeric"
                placeholder="Để trống = không giới hạn"
                value={capText}
                invalid={cap.error !== null}
                onChange={(e) => dispatch({ type: "form", change: { capText: e.target.value } })}
              />
            </div>
          </Field>
          <Field label="Tiêu đề rao bán (tùy chọn)">
            <TextField
              name="title"
              maxLength={80}
              placeholder="VD: Claude Pro còn 54% Session 5h · Xả giá rẻ"
              value={title}
              onChange={(e) => dispatch({ type: "form", change: { title: e.target.value } })}
            />
          </Field>
          <Field label="Mô tả nhanh cho người thuê (tùy chọn)">
            <TextArea
              name="description"
              rows={2}
              maxLength={4000}
              placeholder="VD: Còn 54% Session 5h (reset lúc 17:30), Weekly còn 42%. Phù hợp sửa bug & code tính năng…"
              value={description}
              onChange={(e) => dispatch({ type: "form", change: { description: e.target.value } })}
            />
          </Field>
          <ProofImagePicker value={proof} onChange={(proof) => dispatch({ type: "form", change: { proof } })} />
          <Field
            label="Tên máy (tùy chọn)"
            hint={
              knownName
                ? `Để trống sẽ giữ tên hiện tại “${knownName}”.`
                : "Để trống sẽ tự lấy tên máy (hostname) của bạn."
            }
          >
            <TextField
              name="machineName"
              placeholder="VD: PC ở nhà"
              value={machineName}
              onChange={(e) => dispatch({ type: "form", change: { machineName: e.target.value } })}
            />
          </Field>
        </div>
      </Card>

      <div className="flex flex-wrap items-center gap-4">
        <Button
          size="lg"
          loading={busy}
          disabled={busy || detected === null || detected.length === 0 || cap.error !== null}
          onClick={() => void start()}
        >
          {chosenSetup?.listing ? "Kiểm tra lại CLI" : "Kiểm tra & Bật xả quota ngay"}
        </Button>
        {step && <span className="text-sm text-muted">{step}</span>}
      </div>
    </div>
  );
}
