import type { FormEvent } from "react";

// The engine's own bubble for a field the form cannot send ("Fill out this field") speaks English: a field with
// constraints takes these handlers, which put the Vietnamese text in the bubble when the form is sent and take it
// away again as soon as the field changes.
export function validityText(input: HTMLInputElement, name: string): string {
  const v = input.validity;
  if (v.valueMissing) return `Vui lòng nhập ${name}.`;
  if (v.typeMismatch && input.type === "email") return "Email chưa đúng dạng, ví dụ: ten@congty.vn.";
  if (v.tooLong) return `${capitalize(name)} dài quá ${input.maxLength} ký tự.`;
  if (v.tooShort) return `${capitalize(name)} cần ít nhất ${input.minLength} ký tự.`;
  if (v.patternMismatch || v.typeMismatch || v.badInput) return `${capitalize(name)} chưa đúng dạng.`;
  return "";
}

function capitalize(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function vietnameseValidity(name: string) {
  return {
    onInvalid: (e: FormEvent<HTMLInputElement>) => {
      const input = e.currentTarget;
      input.setCustomValidity("");
      input.setCustomValidity(validityText(input, name));
    },
    onInput: (e: FormEvent<HTMLInputElement>) => e.currentTarget.setCustomValidity(""),
  };
}
