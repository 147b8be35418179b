import { useState } from "react";
import { useSubmitOnce } from "../hooks/useSubmitOnce";
import { Button, Callout, Card, CardHeader, Field, Select, Switch, TextArea, TextField } from "../kit";
import { readAmount } from "../lib/amount";
import { groupNumber, pricePerMillion, roundHalfUp } from "../lib/format";
import { apiClient, apiPath } from "../native/api";
import { errorText } from "../native/invoke";
import { ProofImagePicker } from "./ProofImagePicker";
import { DEFAULT_PRICE, listingBody, type Listing, type VerifiedInstallation } from "./sellerModel";

export interface ListingEditorProps {
  listing: Listing;
  installs: VerifiedInstallation[];
  onSaved: () => void;
  onClose: () => void;
}

// Creates or edits one listing.
export function ListingEditor({ listing, installs, onSaved, onClose }: ListingEditorProps) {
  const [draft, setDraft] = useState<Listing>(listing);
  const [capText, setCapText] = useState(listing.sellerDailyCapVnd === null ? "" : String(listing.sellerDailyCapVnd));
  const [minText, setMinText] = useState(String(listing.minBudget));
  const [modelsText, setModelsText] = useState(listing.models.join(", "));
  const [error, setError] = useState<string | null>(null);
  // One save is one action: a retry of a failed save keeps its key, an edit after it gets a new one.
  const save = useSubmitOnce(draft.id);
  const perMillion = pricePerMillion(draft.pricePer1000Cu || DEFAULT_PRICE);
  const patch = (p: Partial<Listing>) => setDraft((d) => ({ ...d, ...p }));

  const cap = readAmount(capText);
  const min = readAmount(minText);
  const refused = cap.error !== null || min.error !== null;

  async function submit() {
    if (refused) return;
    setError(null);
    const body = listingBody({ ...draft, minBudget: min.value ?? 0 }, modelsText, capText);
    const outcome = await save.run(async (idempotencyKey) => {
      await (draft.id
        ? apiClient.put(apiPath`/api/v1/seller/listings/${draft.id}`, body)
        : apiClient.post("/api/v1/seller/listings", body, { idempotencyKey }));
      onSaved();
    }, body);
    if (outcome.status === "failed") setError(errorText(outcome.error));
  }

  return (
    <Card>
      <CardHeader title={draft.id ? "Sửa gói" : "Tạo gói"} />
      <div className="flex flex-col gap-4 p-5">
        {error && <Callout tone="danger">{error}</Callout>}
        <Field label="CLI">
          <Select name="installationId" value={draft.installationId} onChange={(e) => patch({ installationId: e.target.value })}>
            {installs.map((i) => (
              <option key={i.id} value={i.id}>
                {`${i.providerName} · ${i.machineName}`}
              </option>
            ))}
          </Select>
        </Field>
        <Field label="Tiêu đề">
          <TextField
            name="title"
            maxLength={80}
            placeholder="VD: Claude Pro còn 54% Session 5h · Xả giá rẻ"
            value={draft.title}
            onChange={(e) => patch({ title: e.target.value })}
          />
        </Field>
        <div className="rounded-md border border-border bg-bg-subtle px-3.5 py-2.5 text-sm text-fg">
          {`Giá quy định từ hệ thống: ${groupNumber(perMillion)}đ / 1 triệu token quy đổi`}
          <span className="text-muted">
            {` · Không cần tự đặt giá (~4.000đ / 20% Session 5h · ~20k–25k / 100% Session 5h · bạn nhận 85% ≈ ${groupNumber(roundHalfUp(perMillion * 0.85))}đ/1tr).`}
          </span>
        </div>
        <div className="grid gap-4 md:grid-cols-2">
          <Field
            label="Giới hạn bán tối đa mỗi ngày (đ)"
            optional
            hint="Chạm mức này tự ngưng nhận khách mới để giữ quota cho bạn."
            error={cap.error}
          >
            <TextField
              name="cap"
              inputMode="numeric"
              placeholder="VD: 10000"
              value={capText}
              invalid={cap.error !== null}
              onChange={(e) => setCapText(e.target.value)}
            />
          </Field>
          <Field label="Credit tối thiểu để mở phiên (đ)" hint="Khách cần ít nhất mức này trong ví để bắt đầu thuê." error={min.error}>
            <TextField
              name="minBudget"
              inputMode="numeric"
              value={minText}
              invalid={min.error !== null}
              onChange={(e) => setMinText(e.target.value)}
            />
          </Field>
        </div>
        <Field label="Model cho phép (phẩy)" optional>
          <TextField name="models" placeholder="sonnet, opus" value={modelsText} onChange={(e) => setModelsText(e.target.value)} />
        </Field>
        <label className="flex items-center gap-2.5 text-sm text-fg">
          <Switch label="Tự nhận đơn" checked={draft.autoAccept} onChange={(v) => patch({ autoAccept: v })} />
          <span>
            <b>Tự nhận đơn</b> Tự động nhận phiên ngay
          </span>
        </label>
        <Field label="Mô tả" optional>
          <TextArea
            name="description"
            rows={3}
            maxLength={4000}
            placeholder="VD: Còn 54% Session 5h (reset lúc 17:30), Weekly còn 42%. Thoải mái sửa bug hoặc code tính năng…"
            value={draft.description}
            onChange={(e) => patch({ description: e.target.value })}
          />
        </Field>
        <Field label="Ảnh chụp hạn mức Usage" optional>
          <ProofImagePicker value={draft.proofImageUrl} onChange={(url) => patch({ proofImageUrl: url })} />
        </Field>
        <div className="flex justify-end gap-2">
          <Button variant="ghost" onClick={onClose}>
            Hủy
          </Button>
          <Button loading={save.busy} disabled={save.busy || refused} onClick={() => void submit()}>
            Lưu
          </Button>
        </div>
      </div>
    </Card>
  );
}
