import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
// The stores read their saved state first; the texts start in the saved language.
import "./stores";
import "./i18n";
import App from "./App";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
