import { useCallback, useEffect, useState } from "react";

export interface Route {
  path: string;
  search: URLSearchParams;
}

const CHANGE = "nomlark:navigate";

function current(): Route {
  return { path: window.location.pathname, search: new URLSearchParams(window.location.search) };
}

export function navigate(to: string): void {
  const target = new URL(to, window.location.origin);
  if (target.origin !== window.location.origin) return;
  const next = `${target.pathname}${target.search}`;
  if (next !== `${window.location.pathname}${window.location.search}`) window.history.pushState(null, "", next);
  window.dispatchEvent(new Event(CHANGE));
}

export function useRoute(): [Route, (to: string) => void] {
  const [route, setRoute] = useState(current);
  useEffect(() => {
    const changed = () => setRoute(current());
    window.addEventListener("popstate", changed);
    window.addEventListener(CHANGE, changed);
    return () => {
      window.removeEventListener("popstate", changed);
      window.removeEventListener(CHANGE, changed);
    };
  }, []);
  return [route, useCallback((to: string) => navigate(to), [])];
}
