// The probe page of the end-to-end tests: it tells the test runner what the
// page sees, runs the host calls the runner asks for and forwards host events.
(() => {
  const runner = "http://127.0.0.1:47699";
  const params = new URLSearchParams(location.search);
  const label = location.pathname.startsWith("/desktop-widget") ? "widget-" + (params.get("kind") || "cat") : "main";
  const host = window.__NOMLARK_HOST__;

  const report = (kind, data) =>
    fetch(runner + "/report", { method: "POST", mode: "no-cors", body: JSON.stringify({ from: label, kind, data }) });

  report("hello", {
    build: window.__NOMLARK_DESKTOP_BUILD__ === undefined ? null : window.__NOMLARK_DESKTOP_BUILD__,
    userAgent: navigator.userAgent,
    hasHost: Boolean(host),
    probeBuild: window.__PROBE_BUILD__ || null,
    url: location.href,
  });
  if (!host) return;

  for (const event of ["menu-bar-action", "desktop-widget-link", "native-update-progress"]) {
    host.listen(event, (payload) => report("event", { event, payload }));
  }

  const run = async (task) => {
    if (task.action === "reload") return location.reload();
    try {
      const value = task.action === "drag" ? await host.startDragging() : await host.invoke(task.command, task.args);
      report("answer", { id: task.id, ok: true, value: value === undefined ? null : value });
    } catch (error) {
      report("answer", { id: task.id, ok: false, error: typeof error === "string" ? error : String(error) });
    }
  };

  const poll = async () => {
    for (;;) {
      try {
        const response = await fetch(runner + "/next?from=" + encodeURIComponent(label));
        const task = await response.json();
        if (task) run(task);
      } catch {
        await new Promise((resolve) => setTimeout(resolve, 500));
      }
    }
  };
  poll();
})();
