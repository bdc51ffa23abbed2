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
  // Whether the page learns that its window went out of sight and came back.
  document.addEventListener("visibilitychange", () =>
    report("event", { event: "visibility", payload: document.visibilityState }),
  );

  // Which load of the page this is: a reload gives a new one.
  const loadId = Math.random().toString(36).slice(2);
  // Right-clicks that reach the page, and whether they were on a text field.
  document.addEventListener("contextmenu", (event) =>
    report("event", { event: "contextmenu", payload: { editable: event.target instanceof HTMLInputElement } }),
  );

  // Ctrl+wheel turns that reach the page, whatever the engine makes of them.
  let ctrlWheels = 0;
  document.addEventListener("wheel", (event) => (ctrlWheels += event.ctrlKey ? 1 : 0), { passive: true });

  const element = (testid) => document.querySelector(`[data-testid="${testid}"]`);
  const run = async (task) => {
    if (task.action === "reload") return location.reload();
    if (task.action === "hang") {
      // A page stuck in a loop, as a faulty script would leave it.
      for (;;);
    }
    if (task.action === "location") return report("answer", { id: task.id, ok: true, value: location.href });
    if (task.action === "go" || task.action === "follow") {
      // The page sends itself elsewhere: by a script, or by a link without a
      // target. The answer goes out first, since the page may be gone after.
      await report("answer", { id: task.id, ok: true, value: location.href });
      if (task.action === "go") {
        location.href = task.url;
      } else {
        const link = document.createElement("a");
        link.href = task.url;
        link.textContent = "away";
        document.body.append(link);
        link.click();
        link.remove();
      }
      return;
    }
    if (task.action === "stored") {
      return report("answer", { id: task.id, ok: true, value: localStorage.getItem(task.key) });
    }
    if (task.action === "restore") {
      // Starts the page again from records the test wrote, as a later run of the app would.
      localStorage.setItem(task.key, task.value);
      await report("answer", { id: task.id, ok: true, value: null });
      return location.reload();
    }
    if (task.action === "page") {
      // What a reload, a zoom or a navigation would change.
      const field = element("probe-field");
      return report("answer", {
        id: task.id,
        ok: true,
        value: {
          loadId,
          url: location.href,
          devicePixelRatio: window.devicePixelRatio,
          scale: window.visualViewport ? window.visualViewport.scale : null,
          innerWidth,
          ctrlWheels,
          field: field ? field.value : null,
          focused: document.activeElement === field,
        },
      });
    }
    if (task.action === "highlight") {
      // Selected text over the bottom half of the page, outside any field.
      let text = element("probe-text");
      if (!text) {
        text = document.createElement("p");
        text.dataset.testid = "probe-text";
        text.style.cssText = "position:fixed;left:0;top:60%;width:100%;height:40%;margin:0;font-size:40px";
        text.textContent = "Plain text of the page, selected. ".repeat(20);
        document.body.append(text);
      }
      const range = document.createRange();
      range.selectNodeContents(text);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      return report("answer", { id: task.id, ok: true, value: getSelection().toString().length });
    }
    if (task.action === "blur") {
      document.activeElement?.blur();
      return report("answer", { id: task.id, ok: true, value: null });
    }
    if (task.action === "field") {
      // A text field over the top half of the page, focused; the rest of the
      // page is plain text.
      let field = element("probe-field");
      if (!field) {
        field = document.createElement("input");
        field.dataset.testid = "probe-field";
        field.style.cssText = "position:fixed;left:0;top:0;width:100%;height:50%;margin:0;box-sizing:border-box";
        document.body.append(field);
      }
      field.value = task.text ?? "";
      field.focus();
      return report("answer", { id: task.id, ok: true, value: null });
    }
    if (task.action === "open") {
      // What window.open gives the page.
      let opened;
      try {
        opened = window.open(task.url, task.target ?? "_blank");
      } catch (error) {
        return report("answer", { id: task.id, ok: false, error: String(error) });
      }
      return report("answer", { id: task.id, ok: true, value: opened === null });
    }
    if (task.action === "popup-button") {
      // A button over the bottom half of the page that opens a window when
      // the user clicks it, as a popup blocker allows.
      const button = document.createElement("button");
      button.style.cssText = "position:fixed;left:0;top:50%;width:100%;height:50%;margin:0";
      button.textContent = "open";
      button.addEventListener("click", () => {
        const opened = window.open(task.url, "_blank");
        report("event", { event: "window-open", payload: opened === null });
        button.remove();
      });
      document.body.append(button);
      return report("answer", { id: task.id, ok: true, value: null });
    }
    if (task.action === "download") {
      // A link the page clicks: with the download attribute, or to a file the
      // page cannot show. The answer goes out first: the engine stops the
      // page's loads when it refuses what the link brings.
      await report("answer", { id: task.id, ok: true, value: null });
      const link = document.createElement("a");
      link.href = task.url;
      if (task.name) link.download = task.name;
      document.body.append(link);
      link.click();
      link.remove();
      return;
    }
    if (task.action === "permissions") {
      // What the page may have of the web engine: notifications as the page
      // reads them, and a request of another kind.
      const geolocation = await new Promise((resolve) =>
        navigator.geolocation
          ? navigator.geolocation.getCurrentPosition(() => resolve("granted"), (error) => resolve(`refused (${error.code})`), { timeout: 10000 })
          : resolve("absent"),
      );
      const notifications = typeof Notification === "undefined" ? "absent" : Notification.permission;
      return report("answer", { id: task.id, ok: true, value: { notifications, geolocation } });
    }
    if (task.action === "measure") {
      return report("answer", { id: task.id, ok: true, value: { width: innerWidth, height: innerHeight } });
    }
    if (task.action === "type") {
      // React listens for input events fired after the native value setter.
      const input = element(task.testid);
      if (!input) return report("answer", { id: task.id, ok: false, error: "no such element" });
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, task.text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      return report("answer", { id: task.id, ok: true, value: null });
    }
    if (task.action === "select") {
      // React listens for change events fired after the native value setter.
      const select = element(task.testid);
      if (!select) return report("answer", { id: task.id, ok: false, error: "no such element" });
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, task.value);
      select.dispatchEvent(new Event("change", { bubbles: true }));
      return report("answer", { id: task.id, ok: true, value: null });
    }
    if (task.action === "post") {
      // Posts a raw message on the host channel, as any frame of the page can.
      let message = task.message;
      if (task.nest) {
        // Arguments nested `nest` arrays deep.
        let value = [];
        for (let i = 0; i < task.nest; i++) value = [value];
        message = { ...message, args: { payload: value } };
      }
      try {
        const text = await window.webkit.messageHandlers.nomlark.postMessage(message);
        return report("answer", { id: task.id, ok: true, value: JSON.parse(text) });
      } catch (error) {
        return report("answer", { id: task.id, ok: false, error: String(error) });
      }
    }
    if (task.action === "click" || task.action === "text") {
      const target = task.testid ? element(task.testid) : document.querySelector(task.selector);
      if (target && task.action === "click") target.click();
      const value = target ? target.textContent : null;
      return report("answer", { id: task.id, ok: Boolean(target), value, error: target ? undefined : "no such element" });
    }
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
