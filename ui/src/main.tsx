import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { installValidityMessages } from "./lib/validity";
import "./styles/index.css";

installValidityMessages(document);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
