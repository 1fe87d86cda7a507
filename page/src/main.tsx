import { markOnce } from "./marks";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { createJuceBridge, findJuce, type Bridge } from "./bridge/bridge";
import { installDemoEngine } from "./bridge/demoEngine";
import { FakeBridge } from "./bridge/fakeBridge";
import { installProbe } from "./probe";
import { Store, StoreContext } from "./store";
import "./index.css";

declare global {
  interface Window {
    /** Present only when the page runs without the plug-in, for tests that drive the demo engine. */
    quaroFakeBridge?: FakeBridge;
    /** The demo engine behind it, for tests that give it a song of the engine's. */
    quaroDemoEngine?: ReturnType<typeof installDemoEngine>;
  }
}

function makeBridge(): Bridge {
  const juce = findJuce(window);
  if (juce) return createJuceBridge(juce);
  const fake = new FakeBridge();
  fake.latencyMs = 4;
  window.quaroDemoEngine = installDemoEngine(fake, { clock: true });
  window.quaroFakeBridge = fake;
  return fake;
}

markOnce("quaro:module");
const bridge = makeBridge();
const store = new Store(bridge);
installProbe(store, bridge);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <StoreContext.Provider value={store}>
      <App />
    </StoreContext.Provider>
  </StrictMode>,
);

void store.start();
