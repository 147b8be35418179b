// Runs before the bundle so the first paint already has the chosen theme (kept out of the page's markup: the
// security policy admits no inline script).
try {
  var stored = localStorage.getItem("pelko-theme");
  var dark = stored === "dark" || (stored === null && matchMedia("(prefers-color-scheme: dark)").matches);
  document.documentElement.classList.toggle("dark", dark);
} catch (e) {}
