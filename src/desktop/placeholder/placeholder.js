// Shown until the real page is built: proves that the embedded scheme and the command bridge work.
window.addEventListener("DOMContentLoaded", async () => {
  const status = document.getElementById("status");
  try {
    const policy = await window.__PELKO__.invoke("default_policy", {});
    status.textContent = "ok " + JSON.stringify(policy);
  } catch (e) {
    status.textContent = "rejected " + String(e);
  }
  document.title = "Pelko: " + status.textContent;
});
