import "@fontsource/nunito/400.css";
import "@fontsource/nunito/600.css";
import "@fontsource/nunito/700.css";
import "@fontsource/nunito/800.css";
import "./styles.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { pageStorage } from "./store";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App storage={pageStorage()} openedAt={Date.now()} />
    </StrictMode>,
  );
}
