// The recording notification service on a desktop's session bus
// (notification-service.py): what the host asked it to show, and a user's
// click on one.
import { spawn } from "node:child_process";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { waitFor } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));

export async function startNotificationService(env) {
  // Debian's own Python, which has the GObject bindings.
  const child = spawn("/usr/bin/python3", [join(here, "notification-service.py")], { env, stdio: ["pipe", "pipe", "inherit"] });
  const messages = [];
  let rest = "";
  child.stdout.on("data", (chunk) => {
    rest += chunk;
    const lines = rest.split("\n");
    rest = lines.pop();
    messages.push(...lines.filter(Boolean).map((line) => JSON.parse(line)));
  });
  await waitFor(() => messages.some((m) => m.serving), { what: "the notification service" });
  let nextId = 1;
  return {
    notifications: () => messages.filter((m) => m.notify).map((m) => m.notify),
    // The user clicks notification `id` (its default action).
    async invoke(id, action = "default") {
      const request = nextId++;
      child.stdin.write(JSON.stringify({ id: request, op: "invoke", notification: id, action }) + "\n");
      await waitFor(() => messages.find((m) => m.id === request), { what: "the click" });
    },
    stop() {
      child.kill("SIGKILL");
    },
  };
}
