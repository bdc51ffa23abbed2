// A real nginx for tests: a foreground child with its prefix, pid file, logs
// and temporary folders in a folder of the test's own, serving the server
// blocks of the given include files (the nginx/ota.conf of published releases).
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

function config(dir, includes) {
  const temp = (name) => `${name}_temp_path "${join(dir, "temp", name)}";`;
  return [
    // Run by root, nginx hands requests to workers of an unprivileged user,
    // who could not read the test's private temporary folders.
    ...(process.getuid?.() === 0 ? ["user root;"] : []),
    `pid "${join(dir, "nginx.pid")}";`,
    `error_log "${join(dir, "error.log")}" notice;`,
    "worker_processes 1;",
    "events { worker_connections 64; }",
    "http {",
    `  access_log "${join(dir, "access.log")}";`,
    ...["client_body", "proxy", "fastcgi", "uwsgi", "scgi"].map((name) => `  ${temp(name)}`),
    ...includes.map((file) => `  include "${file}";`),
    "}",
    "",
  ].join("\n");
}

// Answers once the log shows `done` after `from` characters, or throws with
// the log when nginx reports an error or exits first.
async function awaitLog(dir, from, done, child) {
  const deadline = Date.now() + 15000;
  for (;;) {
    const log = existsSync(join(dir, "error.log")) ? readFileSync(join(dir, "error.log"), "utf8").slice(from) : "";
    if (done.every((pattern) => pattern.test(log))) return;
    if (/\[(emerg|alert)\]/.test(log) || child.exitCode !== null || Date.now() > deadline) {
      throw new Error(`nginx did not come up:\n${log}`);
    }
    await sleep(50);
  }
}

export async function startNginx(dir, includes) {
  mkdirSync(join(dir, "temp"), { recursive: true });
  const conf = join(dir, "nginx.conf");
  writeFileSync(conf, config(dir, includes));
  execFileSync("nginx", ["-t", "-q", "-p", dir, "-c", conf, "-e", join(dir, "error.log")], { stdio: "pipe" });
  const child = spawn("nginx", ["-p", dir, "-c", conf, "-e", join(dir, "error.log"), "-g", "daemon off;"], {
    stdio: "ignore",
  });
  await awaitLog(dir, 0, [/start worker process/], child);
  const logLength = () => (existsSync(join(dir, "error.log")) ? readFileSync(join(dir, "error.log"), "utf8").length : 0);
  return {
    // Deploys other releases the way an operator does: new configuration, then
    // a reload signal; answers once the old worker has stopped taking requests.
    async reload(newIncludes) {
      writeFileSync(conf, config(dir, newIncludes));
      execFileSync("nginx", ["-t", "-q", "-p", dir, "-c", conf, "-e", join(dir, "error.log")], { stdio: "pipe" });
      const from = logLength();
      child.kill("SIGHUP");
      await awaitLog(dir, from, [/start worker process/, /gracefully shutting down/], child);
    },
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await exited;
    },
  };
}

// A loopback port free right now, for a server block's `listen` (nginx cannot
// be asked to pick one).
export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}
