// Driving the tray icon like a user: a click on the icon in the tray panel,
// then the keyboard in the menu it opens.
import { setTimeout as sleep } from "node:timers/promises";

// Activates the `index`-th item of the tray menu (separators do not count).
export async function chooseTrayItem(desktop, index) {
  // The tray panel sits in the top-right corner; ours is its only icon.
  desktop.run("xdotool", "mousemove", "1908", "12", "click", "1");
  await sleep(600);
  const keys = [...Array(index + 1).fill("Down"), "Return"];
  for (const key of keys) {
    desktop.run("xdotool", "key", key);
    await sleep(120);
  }
  await sleep(300);
}
