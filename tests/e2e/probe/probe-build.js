window.__PROBE_BUILD__ = "embedded";
