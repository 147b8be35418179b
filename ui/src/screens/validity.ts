// What a field the form cannot send lacks, in the page's words. The form checks its fields itself (noValidate)
// and shows these under them: the engine's own bubble ("Fill out this field") speaks English whatever the page
// sets, and disappears before it is read.
export function validityText(input: HTMLInputElement, name: string): string | undefined {
  const v = input.validity;
  if (v.valid) return undefined;
  if (v.valueMissing) return `Vui lòng nhập ${name}.`;
  if (v.typeMismatch && input.type === "email") return "Email chưa đúng dạng, ví dụ: ten@congty.vn.";
  if (v.tooLong) return `${capitalize(name)} dài quá ${input.maxLength} ký tự.`;
  if (v.tooShort) return `${capitalize(name)} cần ít nhất ${input.minLength} ký tự.`;
  return `${capitalize(name)} chưa đúng dạng.`;
}

function capitalize(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}
