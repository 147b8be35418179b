// The browser engine's own form-check bubbles ("Please fill out this field") are English. Every form field that
// fails its check gets the message in Vietnamese instead where the engine reads it (Chromium); the window's engine
// (WebKitGTK) keeps its English bubble whatever is set, so a form there checks its fields itself (noValidate) and
// shows validityMessage under them, as the sign-in page does.

type Checked = HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement;

// What the user is told about a field, from its validity state; "" when it is valid.
export function validityMessage(field: Checked): string {
  const v = field.validity;
  const type = field instanceof HTMLInputElement ? field.type : field instanceof HTMLSelectElement ? "select" : "text";
  if (v.valueMissing) {
    if (type === "checkbox") return "Vui lòng đánh dấu ô này để tiếp tục.";
    if (type === "radio" || type === "select") return "Vui lòng chọn một mục.";
    if (type === "file") return "Vui lòng chọn một tệp.";
    return "Vui lòng điền vào ô này.";
  }
  if (v.typeMismatch) {
    if (type === "email") return "Vui lòng nhập một địa chỉ email hợp lệ.";
    if (type === "url") return "Vui lòng nhập một địa chỉ web hợp lệ.";
    return "Giá trị không đúng dạng.";
  }
  if (v.badInput) return type === "number" ? "Vui lòng nhập một số." : "Giá trị không hợp lệ.";
  if (v.tooShort && "minLength" in field)
    return `Vui lòng nhập ít nhất ${field.minLength} ký tự (hiện có ${field.value.length}).`;
  if (v.tooLong && "maxLength" in field) return `Vui lòng nhập tối đa ${field.maxLength} ký tự.`;
  if (v.rangeUnderflow && field instanceof HTMLInputElement) return `Giá trị phải từ ${field.min} trở lên.`;
  if (v.rangeOverflow && field instanceof HTMLInputElement) return `Giá trị phải không quá ${field.max}.`;
  if (v.stepMismatch) return "Vui lòng nhập một giá trị hợp lệ.";
  if (v.patternMismatch)
    return field.title ? `Vui lòng nhập đúng định dạng: ${field.title}` : "Vui lòng nhập đúng định dạng yêu cầu.";
  return "";
}

function isChecked(target: EventTarget | null): target is Checked {
  return (
    target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement
  );
}

// Installs the Vietnamese messages for every form field of the document, present and future. The message is set
// while the engine checks the form (it shows the bubble right after the field's "invalid" event) and taken back at
// once afterwards, so a field never stays invalid by our hand whatever happens to its value next.
export function installValidityMessages(doc: Document): void {
  doc.addEventListener(
    "invalid",
    (event) => {
      const field = event.target;
      if (!isChecked(field) || field.validity.customError) return; // a screen's own message stays
      const message = validityMessage(field);
      if (!message) return;
      field.setCustomValidity(message);
      setTimeout(() => field.setCustomValidity(""), 0);
    },
    true,
  );
}
