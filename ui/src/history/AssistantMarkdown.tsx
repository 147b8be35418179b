// The assistant's answer in a past conversation. Until the shared safe Markdown view is merged, shown as text.
export function AssistantMarkdown({ text }: { text: string }) {
  return <div className="whitespace-pre-wrap text-sm text-fg">{text}</div>;
}
