import { FileSearch, Store, TerminalSquare } from "lucide-react";
import { Button, KeyCap } from "../kit";

const TIPS: Array<[string, string]> = [
  ["Tìm & mở code tức thì", "Ctrl+P mở nhanh file · Ctrl+Shift+F tìm nội dung toàn dự án · Ctrl+F tìm trong file."],
  ["Terminal chạy lệnh 0đ", "Chạy build/test/git ngay trên máy bạn không tốn token AI; nếu lỗi bấm 1 nút gửi AI sửa."],
  ["Gắn ngữ cảnh thông minh", "File đang mở tự đính kèm cho AI · gõ @ trong khung chat để trỏ thẳng tới bất kỳ file nào."],
  ["Hết quota? Đổi người 1 chạm", "Toàn bộ hội thoại và gói bàn giao giữ nguyên trong 1 đoạn chat liên tục."],
];

export interface WorkspaceWelcomeProps {
  name: string;
  live: boolean;
  onOpenMarket: () => void;
  onQuickOpen: () => void;
  onTerminal: () => void;
}

// The centre of a workspace with no tab open.
export function WorkspaceWelcome({ name, live, onOpenMarket, onQuickOpen, onTerminal }: WorkspaceWelcomeProps) {
  return (
    <div className="flex h-full items-start justify-center overflow-auto p-10">
      <div className="w-full max-w-2xl">
        <h1 className="text-2xl font-semibold tracking-tight text-fg">{name}</h1>
        <p className="mt-2 text-sm text-muted">
          Chọn file ở cột trái, bấm <KeyCap>Ctrl+P</KeyCap> để mở nhanh file hoặc <KeyCap>Ctrl+`</KeyCap> để mở Terminal
          miễn phí ngay trong Pelko.
        </p>
        <ol className="mt-6 grid grid-cols-1 gap-3 md:grid-cols-2">
          {TIPS.map(([title, text], i) => (
            <li key={title} className="flex gap-3 rounded-md border border-border bg-surface p-3.5">
              <span className="flex h-6 w-6 shrink-0 items-center justify-center rounded-full bg-accent-soft text-xs font-semibold text-accent">
                {i + 1}
              </span>
              <div className="min-w-0">
                <p className="text-sm font-semibold text-fg">{title}</p>
                <p className="mt-0.5 text-xs text-muted">{text}</p>
              </div>
            </li>
          ))}
        </ol>
        <div className="mt-6 flex flex-wrap gap-2">
          {!live && (
            <Button leftIcon={<Store size={16} />} onClick={onOpenMarket}>
              Mở Chợ AI
            </Button>
          )}
          <Button variant="outline" leftIcon={<FileSearch size={16} />} onClick={onQuickOpen}>
            Tìm file (Ctrl+P)
          </Button>
          <Button variant="outline" leftIcon={<TerminalSquare size={16} />} onClick={onTerminal}>
            Mở Terminal (Ctrl+`)
          </Button>
        </div>
      </div>
    </div>
  );
}
