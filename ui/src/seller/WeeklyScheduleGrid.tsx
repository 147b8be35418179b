import { useEffect, useRef, useState } from "react";
import { useSubmitOnce } from "../hooks/useSubmitOnce";
import { Button, Select, cx } from "../kit";
import { DAY_NAMES } from "../lib/vocab";
import { apiClient, apiPath } from "../native/api";
import { errorText } from "../native/invoke";
import { gridToSchedule, scheduleToGrid, type Grid, type VerifiedInstallation } from "./sellerModel";

const HOURS = Array.from({ length: 24 }, (_, h) => h);

// The hours of the week an installation takes customers, painted with the mouse.
export function WeeklyScheduleGrid({ installs, onSaved }: { installs: VerifiedInstallation[]; onSaved: () => void }) {
  const [installId, setInstallId] = useState(installs[0]?.id ?? "");
  const chosen = installs.find((i) => i.id === installId) ?? installs[0];
  const [grid, setGrid] = useState<Grid>(() => scheduleToGrid(chosen?.schedule ?? []));
  const [note, setNote] = useState<{ ok: boolean; text: string } | null>(null);
  // The value being painted while the mouse button is held, else null.
  const paint = useRef<boolean | null>(null);
  const save = useSubmitOnce();

  // Another installation: its schedule as last loaded.
  useEffect(() => {
    setGrid(scheduleToGrid(chosen?.schedule ?? []));
    setNote(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [installId]);

  const set = (day: number, hour: number, value: boolean) =>
    setGrid((g) => g.map((hours, d) => (d === day ? hours.map((v, h) => (h === hour ? value : v)) : hours)));

  async function saveSchedule() {
    if (!chosen) return;
    setNote(null);
    const outcome = await save.run(() =>
      apiClient.put(apiPath`/api/v1/seller/cli-installations/${chosen.id}/schedule`, gridToSchedule(grid)),
    );
    if (outcome.status === "done") {
      setNote({ ok: true, text: "Đã lưu lịch." });
      onSaved();
    }
    if (outcome.status === "failed") setNote({ ok: false, text: errorText(outcome.error) });
  }

  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center gap-3">
        <h3 className="text-sm font-semibold text-fg">Lịch nhận khách</h3>
        <Select
          aria-label="CLI"
          className="w-auto"
          value={chosen?.id ?? ""}
          onChange={(e) => setInstallId(e.target.value)}
        >
          {installs.map((i) => (
            <option key={i.id} value={i.id}>
              {i.providerName}
            </option>
          ))}
        </Select>
        <p className="text-xs text-muted">Kéo để chọn giờ. Để trống = nhận khách bất cứ khi nào máy trực tuyến.</p>
      </div>
      <div
        className="select-none overflow-x-auto"
        onMouseLeave={() => (paint.current = null)}
        onMouseUp={() => (paint.current = null)}
      >
        <table className="border-separate border-spacing-0.5 text-[10px] text-muted" role="grid" aria-label="Lịch nhận khách">
          <thead>
            <tr>
              <th />
              {HOURS.map((h) => (
                <th key={h} className="w-5 font-normal">
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {grid.map((hours, day) => (
              <tr key={day}>
                <th className="pr-1.5 text-right font-medium">{DAY_NAMES[day]}</th>
                {hours.map((on, hour) => (
                  <td
                    key={hour}
                    role="gridcell"
                    aria-selected={on}
                    aria-label={`${DAY_NAMES[day]} ${hour}h`}
                    onMouseDown={(e) => {
                      e.preventDefault();
                      paint.current = !on;
                      set(day, hour, !on);
                    }}
                    onMouseEnter={() => {
                      if (paint.current !== null) set(day, hour, paint.current);
                    }}
                    className={cx("h-5 w-5 cursor-pointer rounded-sm", on ? "bg-accent" : "bg-bg-subtle hover:bg-border")}
                  />
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div className="flex items-center gap-3">
        <Button size="sm" loading={save.busy} disabled={save.busy || !chosen} onClick={() => void saveSchedule()}>
          Lưu lịch
        </Button>
        {note && <span className={cx("text-xs", note.ok ? "text-success" : "text-danger")}>{note.text}</span>}
      </div>
    </div>
  );
}
