import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, type TestBrowser } from "./support/browser";
import { serveStatic, type StaticServer } from "./support/staticServer";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

let server: StaticServer;
let browser: TestBrowser;
const pages: Page[] = [];

beforeAll(async () => {
  server = await serveStatic({
    "/": join(repo, "public"),
    "/fonts/": join(repo, "node_modules", "@fontsource", "nunito", "files"),
  });
  browser = await launchChromium();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

afterEach(async () => {
  for (const page of pages.splice(0)) await page.close();
});

interface Widget {
  page: Page;
  errors: string[];
  answer(value: unknown): Promise<void>;
  failNext(text: string): Promise<void>;
  calls(command?: string): Promise<{ command: string; args: Record<string, unknown> }[]>;
  drags(): Promise<number>;
  poll(): Promise<void>;
  card(): Promise<{ text: string; className: string; link: string | null; label: string | null }>;
}

// The bridge a host window injects, answering desktop_widget_payload with
// whatever the test last put there.
function fakeHost(initial: unknown) {
  const state = { answer: initial, fail: null as string | null, calls: [] as unknown[], drags: 0 };
  Object.assign(window, { __fake: state });
  Object.assign(window, {
    __NOMLARK_HOST__: {
      invoke(command: string, args: Record<string, unknown>) {
        state.calls.push({ command, args });
        if (command !== "desktop_widget_payload") return Promise.resolve(null);
        if (state.fail !== null) {
          const text = state.fail;
          state.fail = null;
          return Promise.reject(text);
        }
        return Promise.resolve(JSON.parse(JSON.stringify(state.answer ?? null)));
      },
      listen: () => () => {},
      startDragging() {
        state.drags += 1;
        return Promise.resolve();
      },
    },
  });
}

async function openWidget(kind: string, options: { inHost?: boolean; payload?: unknown } = {}): Promise<Widget> {
  const page = await browser.context.newPage();
  pages.push(page);
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  // Installed clocks run on with real time until paused; pausing an hour
  // ahead of the start is always a step forward. From then on time moves only
  // when a test moves it.
  await page.clock.install({ time: new Date("2024-03-02T09:00:00Z") });
  await page.clock.pauseAt(new Date("2024-03-02T10:00:00Z"));
  if (options.inHost !== false) await page.addInitScript(fakeHost, options.payload ?? null);
  await page.goto(`${server.origin}/desktop-widget.html?kind=${kind}`);
  const widget: Widget = {
    page,
    errors,
    answer: (value) => page.evaluate((v) => void ((window as unknown as { __fake: { answer: unknown } }).__fake.answer = v), value),
    failNext: (text) => page.evaluate((t) => void ((window as unknown as { __fake: { fail: string } }).__fake.fail = t), text),
    calls: async (command) => {
      const all = await page.evaluate(
        () => (window as unknown as { __fake: { calls: { command: string; args: Record<string, unknown> }[] } }).__fake.calls,
      );
      return command ? all.filter((call) => call.command === command) : all;
    },
    drags: () => page.evaluate(() => (window as unknown as { __fake: { drags: number } }).__fake.drags),
    poll: () => page.clock.runFor(5000),
    card: () =>
      page.$eval("#card", (card) => ({
        text: (card as HTMLElement).innerText.replace(/\s+/g, " ").trim(),
        className: card.className,
        link: card.getAttribute("data-link"),
        label: card.getAttribute("aria-label"),
      })),
  };
  return widget;
}

function payload(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    state: "progress",
    themeId: "oat",
    coat: "orange",
    pose: "sit",
    catName: "Mochi",
    done: 1,
    total: 3,
    remaining: [
      { id: "h2", name: "Read" },
      { id: "h3", name: "Stretch" },
    ],
    day: 0,
    headline: "1 of 3",
    caption: "done",
    tapUrl: "nomlark://habits?highlight=h2",
    label: "Nomlark. 1 of 3 done. Next: Read.",
    palette: { paper: "#E9EFE6", ink: "#1F2A22", inkSecondary: "#46544A", inkMuted: "#5E6B62", accent: "#2F6F5E" },
    poseUrl: `${server.origin}/cats/orange/sit.svg`,
    fonts: { body: `${server.origin}/fonts/nunito-latin-700-normal.woff2` },
    ...overrides,
  };
}

const neutral = () =>
  payload({
    state: "neutral",
    themeId: null,
    coat: "classical",
    pose: "box",
    done: 0,
    total: 0,
    remaining: [],
    headline: "",
    caption: "Tap to meet your cat.",
    tapUrl: "nomlark://",
    label: "Nomlark. Tap to meet your cat.",
    poseUrl: `${server.origin}/cats/classical/loaf.svg`,
  });

describe("desktop widget page", () => {
  it("outside the host keeps the neutral Nomlark card and polls harmlessly", async () => {
    const widget = await openWidget("today", { inHost: false });
    for (let i = 0; i < 3; i++) await widget.poll();
    expect(await widget.card()).toMatchObject({ text: "Nomlark", className: "neutral kind-today", link: "nomlark://" });
    expect(widget.errors).toEqual([]);
  });

  it.each([
    { kind: "cat", size: 72 },
    { kind: "today", size: 96 },
    { kind: "other", size: 72 },
  ])("onboarding not done: $kind shows the cat in its box and the caption", async ({ kind, size }) => {
    const widget = await openWidget(kind, { payload: neutral() });
    const card = await widget.card();
    expect(card.text).toBe("Tap to meet your cat.");
    expect(card.label).toBe("Nomlark. Tap to meet your cat.");
    const img = await widget.page.$eval("#card img", (el) => ({
      src: (el as HTMLImageElement).src,
      width: (el as HTMLImageElement).getBoundingClientRect().width,
    }));
    expect(img).toEqual({ src: `${server.origin}/cats/classical/loaf.svg`, width: size });
  });

  it("the today card lists the next two habits; the cat card shows headline and caption", async () => {
    const today = await openWidget("today", { payload: payload() });
    expect(await today.card()).toMatchObject({
      text: "1 of 3 done Read Stretch",
      className: "medium",
      link: "nomlark://habits?highlight=h2",
      label: "Nomlark. 1 of 3 done. Next: Read.",
    });
    expect(await today.page.$eval("#card img", (el) => el.getBoundingClientRect().width)).toBe(104);
    const cat = await openWidget("cat", { payload: payload() });
    expect(await cat.card()).toMatchObject({ text: "1 of 3 done", className: "small" });
    expect(await cat.page.$eval("#card img", (el) => el.getBoundingClientRect().width)).toBe(64);
  });

  it("draws the texts of the payload's language and follows a change without reloading", async () => {
    const japanese = payload({
      headline: "1/3",
      caption: "完了",
      label: "Nomlark。3件中1件完了。次はRead。",
      language: "ja",
      texts: { open: "Nomlarkを開く" },
    });
    const widget = await openWidget("today", { payload: japanese });
    await widget.page.evaluate(() => void ((window as unknown as { __page: number }).__page = 1));
    expect(await widget.card()).toMatchObject({ text: "1/3 完了 Read Stretch", label: "Nomlark。3件中1件完了。次はRead。" });
    expect(await widget.page.evaluate(() => document.documentElement.lang)).toBe("ja");

    await widget.answer({
      ...japanese,
      headline: "1 von 3",
      caption: "erledigt",
      label: "Nomlark. 1 von 3 erledigt. Als Nächstes: Read.",
      language: "de",
      texts: { open: "Nomlark öffnen" },
    });
    await widget.poll();
    expect(await widget.card()).toMatchObject({ text: "1 von 3 erledigt Read Stretch", label: "Nomlark. 1 von 3 erledigt. Als Nächstes: Read." });
    expect(await widget.page.evaluate(() => document.documentElement.lang)).toBe("de");

    // The page's own line, for a neutral card without a caption.
    await widget.answer({ state: "neutral", language: "th", texts: { open: "เปิด Nomlark" } });
    await widget.poll();
    expect((await widget.card()).text).toBe("เปิด Nomlark");
    expect(await widget.page.evaluate(() => [document.documentElement.lang, (window as unknown as { __page?: number }).__page])).toEqual(["th", 1]);
    expect(widget.errors).toEqual([]);
  });

  it("applies the palette, keeps defaults for missing members and registers the body font", async () => {
    const widget = await openWidget("cat", {
      payload: payload({ palette: { paper: "#E9EFE6", ink: "#1F2A22", accent: "not a colour" } }),
    });
    const look = await widget.page.evaluate(() => {
      const card = getComputedStyle(document.getElementById("card")!);
      const root = getComputedStyle(document.documentElement);
      return {
        background: card.backgroundColor,
        color: card.color,
        secondary: root.getPropertyValue("--ink-secondary").trim(),
        accent: root.getPropertyValue("--accent").trim(),
        fonts: [...document.fonts].map((face) => `${face.family} ${face.weight}`),
      };
    });
    expect(look).toEqual({
      background: "rgb(233, 239, 230)",
      color: "rgb(31, 42, 34)",
      secondary: "#574f45",
      accent: "#3a6b35",
      fonts: ['Nunito 100 900'],
    });
  });

  it("polls 5 s after each answer, also after a failure, and redraws only on change", async () => {
    const widget = await openWidget("today", { payload: payload() });
    await widget.page.evaluate(() => {
      (window as unknown as { __first: Element | null }).__first = document.getElementById("card");
    });
    const stillFirst = () =>
      widget.page.evaluate(() => {
        const first = (window as unknown as { __first: Element | null }).__first;
        return first === document.getElementById("card") && first!.isConnected;
      });
    expect(await widget.calls("desktop_widget_payload")).toHaveLength(1);
    await widget.page.clock.runFor(4999);
    expect(await widget.calls("desktop_widget_payload")).toHaveLength(1);
    await widget.page.clock.runFor(1);
    expect(await widget.calls("desktop_widget_payload")).toHaveLength(2);
    expect(await stillFirst()).toBe(true);

    await widget.failNext("poisoned lock: another task failed inside");
    await widget.poll();
    await widget.poll();
    expect(await widget.calls("desktop_widget_payload")).toHaveLength(4);
    expect(await stillFirst()).toBe(true);

    await widget.answer(payload({ done: 2, headline: "2 of 3", remaining: [{ id: "h3", name: "Stretch" }] }));
    await widget.poll();
    expect(await stillFirst()).toBe(false);
    expect((await widget.card()).text).toBe("2 of 3 done Stretch");
    expect(widget.errors).toEqual([]);
  });

  it("escapes every text it draws", async () => {
    const hostile = `<img src=x onerror="window.__pwned=1">Tom & "Jerry's"`;
    const widget = await openWidget("today", {
      payload: payload({
        headline: hostile,
        caption: hostile,
        label: hostile,
        tapUrl: `nomlark://habits?highlight="><script>window.__pwned=1</script>`,
        remaining: [{ id: "x", name: hostile }],
        poseUrl: `x" onerror="window.__pwned=1`,
      }),
    });
    await widget.poll();
    const seen = await widget.page.evaluate(() => ({
      pwned: (window as unknown as { __pwned?: number }).__pwned ?? null,
      images: document.querySelectorAll("img").length,
      scripts: document.querySelectorAll("#card script").length,
      headline: document.querySelector(".headline")!.textContent,
      row: document.querySelector(".remaining .name")!.textContent,
    }));
    expect(seen).toEqual({ pwned: null, images: 1, scripts: 0, headline: hostile, row: hostile });
    expect((await widget.card()).label).toBe(hostile);
    expect((await widget.card()).link).toBe(`nomlark://habits?highlight="><script>window.__pwned=1</script>`);
  });

  it.each([
    { name: "a number", value: 42, text: "Nomlark" },
    { name: "an array", value: [1, 2], text: "Nomlark" },
    { name: "a neutral payload without caption", value: { state: "neutral" }, text: "Open Nomlark" },
    {
      name: "fields of the wrong type",
      value: { state: "progress", headline: 3, caption: null, remaining: "Read", palette: 7, fonts: "x" },
      text: "",
    },
  ])("a payload of the wrong shape ($name) still draws a card", async ({ value, text }) => {
    const widget = await openWidget("today", { payload: value });
    await widget.poll();
    expect((await widget.card()).text).toBe(text);
    expect(await widget.page.$eval("#card", (card) => card.getBoundingClientRect().width)).toBeGreaterThan(0);
    expect(widget.errors).toEqual([]);
  });

  it.each([
    { moves: [[3, 0]], click: true },
    { moves: [[2, 1]], click: true },
    { moves: [[4, 0]], click: false },
    { moves: [[2, 2]], click: false },
    { moves: [[3, 0], [-1, 2]], click: true },
    { moves: [[1, 0], [-1, 3]], click: false },
  ])("a press moved by $moves is a click: $click", async ({ moves, click }) => {
    const widget = await openWidget("cat", { payload: payload() });
    const { mouse } = widget.page;
    await mouse.move(60, 60);
    await mouse.down();
    for (const [dx, dy] of moves) await mouse.move(60 + dx!, 60 + dy!);
    await mouse.up();
    await widget.page.evaluate(() => 0);
    expect(await widget.calls("desktop_widget_open")).toEqual(
      click ? [{ command: "desktop_widget_open", args: { link: "nomlark://habits?highlight=h2" } }] : [],
    );
    expect(await widget.drags()).toBe(click ? 0 : 1);
  });

  it("a click on the neutral card opens the app home; the context menu is suppressed", async () => {
    const widget = await openWidget("cat");
    await widget.page.mouse.click(40, 40);
    await widget.page.evaluate(() => 0);
    expect(await widget.calls("desktop_widget_open")).toEqual([
      { command: "desktop_widget_open", args: { link: "nomlark://" } },
    ]);
    const prevented = await widget.page.evaluate(() => {
      const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      return !document.getElementById("card")!.dispatchEvent(event);
    });
    expect(prevented).toBe(true);
  });
});
