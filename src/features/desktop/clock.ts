import { useEffect, useRef, useState } from "react";

// The time, read again every periodMs while running, at wakeAt (a deadline
// that must be met on time, running or not), and as soon as it runs again
// after a stop, so that it never shows a stale time.
export function useClock(periodMs: number, running: boolean, wakeAt: number | null = null): number {
  const [now, setNow] = useState(() => Date.now());
  const wasRunning = useRef(running);
  useEffect(() => {
    const resumed = running && !wasRunning.current;
    wasRunning.current = running;
    if (!running) return;
    if (resumed) setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), periodMs);
    return () => clearInterval(timer);
  }, [periodMs, running]);
  useEffect(() => {
    if (wakeAt === null) return;
    const timer = setTimeout(() => setNow(Date.now()), Math.max(0, wakeAt - Date.now()));
    return () => clearTimeout(timer);
  }, [wakeAt]);
  return now;
}

// Whether the page is in sight: false while its window is hidden in the tray
// or minimized.
export function usePageVisible(): boolean {
  const [visible, setVisible] = useState(() => !document.hidden);
  useEffect(() => {
    const changed = () => setVisible(!document.hidden);
    document.addEventListener("visibilitychange", changed);
    return () => document.removeEventListener("visibilitychange", changed);
  }, []);
  return visible;
}
