import type { HostBridge } from "../host";

// Stands in for the bridge the host injects into its windows, which only
// exists inside a real host window. Answers come from per-command handlers;
// a command without a handler answers null like a host command returning
// nothing.
export type Answer = (args: Record<string, unknown>) => unknown;

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export class FakeHost implements HostBridge {
  readonly calls: Call[] = [];
  drags = 0;
  private readonly answers = new Map<string, Answer>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  answer(command: string, answer: Answer): this {
    this.answers.set(command, answer);
    return this;
  }

  // A command whose answer the test settles later.
  defer(command: string): Deferred {
    const deferred = new Deferred();
    this.answer(command, () => deferred.promise);
    return deferred;
  }

  reject(command: string, text: string): this {
    return this.answer(command, () => Promise.reject(text));
  }

  never(command: string): this {
    return this.answer(command, () => new Promise(() => {}));
  }

  invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    const call = { command, args: args ?? {} };
    this.calls.push(call);
    const answer = this.answers.get(command);
    return Promise.resolve().then(() => (answer ? answer(call.args) : null));
  }

  listen(event: string, handler: (payload: unknown) => void): () => void {
    const set = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, set);
    set.add(handler);
    return () => set.delete(handler);
  }

  startDragging(): Promise<void> {
    this.drags += 1;
    return Promise.resolve();
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }

  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  install(): () => void {
    globalThis.__NOMLARK_HOST__ = this;
    return () => {
      delete globalThis.__NOMLARK_HOST__;
    };
  }
}

export class Deferred {
  resolve: (value: unknown) => void = () => {};
  reject: (error: unknown) => void = () => {};
  readonly promise = new Promise<unknown>((resolve, reject) => {
    this.resolve = resolve;
    this.reject = reject;
  });
}
