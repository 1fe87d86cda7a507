import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";

function App() {
  return (
    <main className="flex h-full items-center justify-center gap-3 text-sm">
      <img src="./vurn_synth_logo_white.png" alt="" className="h-6" />
      Quaro Drum Machine
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
